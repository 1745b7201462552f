// Ledger validation: whether the ledger part of a vault may be kept. Its
// accounts, transactions, allocation rules, finance records and opaque
// records are judged against the vault's entities in one fixed order, and
// the first failing rule's message is the answer, so the same broken ledger
// always yields the same message.
//
// A pure check: it reads, changes nothing and keeps nothing after it
// returns; its look-up tables live for one call. Any thread; callers hold
// the vault lock around the operation that calls it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "domain/graph_records.hpp"
#include "json/value.hpp"
#include "ledger/account.hpp"
#include "ledger/allocation.hpp"
#include "ledger/ledger_tables.hpp"
#include "ledger/transaction.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

inline constexpr size_t kMaxTransactions = 100000;
inline constexpr size_t kMaxLedgerAccounts = 10000;
inline constexpr size_t kMaxFinanceRecords = 10000;
inline constexpr size_t kMaxAllocationRules = 10000;

// The collections of a vault that ledger validation reads, borrowed.
struct LedgerParts {
  const std::vector<Account>& accounts;
  const std::vector<Transaction>& transactions;
  const std::vector<Allocation>& allocation_rules;
  const std::vector<json::Value>& finance_records;
  const std::vector<json::Value>& opaque_records;
  const std::vector<domain::Entity>& entities;
};

// In order: capacities, every account (id, name, privacy, kind, asset,
// entity, parent chain), every transaction (id, idempotency key, dates,
// privacy, kind and leg count, texts, references, legs, per-asset balance,
// then its reversal or its kind's leg shape), the allocation rules, the
// finance records, the trade history, the opaque records.
Result<void> validate_ledger(const LedgerParts& ledger);

// The leg layout a transaction's kind asks for: INCOME, SPEND, OPENING and
// TRANSFER on their first two legs, TRADE on four or six legs, ADJUST none.
// Meant for a transaction whose legs all name accounts, at least two, with
// amounts that parse; any other transaction is refused, never read out of
// bounds.
Result<void> check_transaction_shape(const Transaction& transaction, const AccountsById& accounts);

// The kind of the account booked by leg `n` (counted from one); empty when
// there is no such leg or account.
std::string_view leg_account_kind(const AccountsById& accounts, const std::vector<Leg>& legs, size_t n);

}  // namespace tarnu::ledger
