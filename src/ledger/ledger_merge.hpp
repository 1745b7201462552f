// The idempotency fold: after two ledgers have been put into one list of
// transactions, bookings that carry one idempotency key are the same booking
// written twice and become one. The plain-file import and the sync merge
// both run it on their combined list.
//
// Pure; works on the caller's list in place; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "ledger/transaction.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// The order of a folded list: ascending by id, compared byte by byte (a
// prefix first).
bool order_merged_transactions(const Transaction& a, const Transaction& b);

// Whether two transactions record one booking: the records are equal once
// `id` and `createdAt` are set aside (texts exactly, an absent value equal
// only to an absent one, legs in order).
bool same_booking(const Transaction& a, const Transaction& b);

// Sorts the list stably by order_merged_transactions, then keeps one
// transaction per idempotency key: the first in that order (the smallest
// id), so that two devices folding the same union keep the same one. A
// reversal of a dropped copy is re-pointed to the one kept. Two transactions
// with one key that are not the same booking answer
// "同一幂等键包含不同流水，不能自动合并" and leave the list as it was. Every id
// occurs once in the list.
Result<void> merge_transaction_lists(std::vector<Transaction>& transactions);

// The same, except that where one copy of a booking is already stored (its
// id is in `stored_ids`) that copy is the one kept, whatever its id: a fold
// that dropped a stored transaction would be refused by the history guard
// on save. `stored_ids` views texts that outlive the call.
Result<void> merge_transaction_lists(std::vector<Transaction>& transactions, const platform::FlatIdSet& stored_ids);

}  // namespace tarnu::ledger
