// The look-up tables that one ledger validation builds once and shares
// between its steps: accounts by id and transactions by id.
//
// The tables borrow the ids and records of the lists they were built from
// and own nothing, so the lists must outlive them and stay unchanged. Where
// an id occurs twice, the first record in list order is the one found; the
// later one is refused by the id rule anyway. Flat tables: one array of
// slots each, sized once from the list. Any thread.
#pragma once

#include <string_view>
#include <vector>

#include "ledger/account.hpp"
#include "ledger/transaction.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/prefetch.hpp"

namespace tarnu::ledger {

using AccountsById = platform::FlatIdMap<const Account*>;
using TransactionsById = platform::FlatIdMap<const Transaction*>;

inline AccountsById index_accounts(const std::vector<Account>& accounts) {
  AccountsById table;
  table.reserve(accounts.size());
  for (const Account& account : accounts) table.try_emplace(account.id, &account);
  return table;
}

inline TransactionsById index_transactions(const std::vector<Transaction>& transactions) {
  TransactionsById table;
  table.reserve(transactions.size());
  // A full ledger and its table outgrow the cache: load a few ahead.
  platform::walk_probing_ahead<Transaction>(
      transactions, 8, [&table](const Transaction& transaction) { table.prefetch(transaction.id); },
      [&table](const Transaction& transaction) {
        table.try_emplace(transaction.id, &transaction);
        return true;
      });
  return table;
}

// The account with this id, or nullptr.
inline const Account* find_account(const AccountsById& accounts, std::string_view id) {
  const Account* const* found = accounts.find(id);
  return found == nullptr ? nullptr : *found;
}

}  // namespace tarnu::ledger
