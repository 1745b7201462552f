// The reversal of a booked transaction: the append-only ledger's only way to
// cancel a booking. The reversal books every leg again with the opposite
// sign, in the canonical form of its asset, and points back at its target.
//
// The target is only read; the answer is a new transaction the caller owns.
// Reads the clock for createdAt. Any thread.
#pragma once

#include <string>

#include "ledger/transaction.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// A copy of `target` with the given id, idempotency key and occurredAt,
// `reversalOf` the target's id, createdAt now, no source, the note
// "冲正：" followed by the target's note, and every leg's amount negated.
// "不能冲正冲正记录" when the target is itself a reversal; an amount that
// does not parse answers parse_amount's message.
Result<Transaction> build_reversal(const Transaction& target, std::string id, std::string idempotency_key,
                                   std::string occurred_at);

}  // namespace tarnu::ledger
