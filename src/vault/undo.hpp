// Proposal undo: taking back the most recent confirmation while nothing has
// been saved since. Graph records return to what they were, the ones the
// proposal created go, every booked transaction gets a counter-booking (the
// ledger is append-only), the accounts it opened are removed or archived,
// and record and capture return to PENDING, or to DISMISSED when the
// proposal touched the ledger.
//
// Pure apart from the clock and new ids; the input is never changed. The
// caller holds the vault lock and saves the answer with its unlink ids.
// Any thread.
#pragma once

#include <string_view>

#include "platform/result.hpp"
#include "vault/confirmation.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// In order: "这次变更不能撤销" (no CONFIRMED record with the id, or no undo
// data); "记忆库已有新的操作，不能覆盖后续变更；请用新提案修正" when the vault
// was saved since; "原流水缺失"; the reversal's messages; "原文缺失"; the whole
// vault's validation. The unlink ids are the created entities that are gone.
//
// Where the ledger keeps what the proposal made, the undo keeps it too: a
// transaction the proposal both booked and reversed gets no counter-booking
// (their net is already zero); an opened account stays, archived, while a
// transaction or a staying account (as its parent) names it; a created
// entity stays while a staying account, leg or order reference names it.
Result<ConfirmedProposal> undo_confirmed_proposal(const Snapshot& snapshot, std::string_view proposal_id);

}  // namespace tarnu::vault
