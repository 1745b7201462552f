#include "ledger/validation.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/checks.hpp"
#include "ledger/allocation_rules.hpp"
#include "ledger/amounts.hpp"
#include "ledger/field_checks.hpp"
#include "ledger/finance_records.hpp"
#include "ledger/opaque_records.hpp"
#include "ledger/trade_history.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/one_of.hpp"
#include "platform/prefetch.hpp"
#include "platform/unicode.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kOverCapacity = "账本容量超过限制";
constexpr const char* kFieldMissingOrTooLong = "账本字段缺失或过长";
constexpr const char* kBadAccountKind = "账户类型无效";
constexpr const char* kParentCycle = "账户不能循环引用";
constexpr const char* kNoParent = "上级账户不存在";
constexpr const char* kRepeatedIdempotencyKey = "重复幂等键";
constexpr const char* kBadKindOrLegs = "流水类型或分录无效";
constexpr const char* kNoteTooLong = "流水备注过长";
constexpr const char* kNoLegAccount = "流水账户不存在";
constexpr const char* kLegAssetMismatch = "账户币种不匹配";
constexpr const char* kUnbalanced = "每种资产的分录必须分别平衡";
constexpr const char* kNoReversed = "冲正对象不存在";
constexpr const char* kBadReversal = "重复或无效冲正";
constexpr const char* kPartialReversal = "冲正必须完整抵消原流水";
constexpr const char* kFlowAccounts = "付款/收款账户与分类不匹配";
constexpr const char* kFlowDirection = "收支金额方向无效";
constexpr const char* kTradeLegCount = "交易分录数量无效";
constexpr const char* kTradeLegs = "交易的持仓、资金和清算分录无效";
constexpr const char* kTradeFee = "交易手续费分录无效";

constexpr size_t kMaxAccountNameBytes = 800;
constexpr size_t kMaxNoteBytes = 20000;
constexpr size_t kMinLegs = 2;
constexpr size_t kMaxLegs = 30;

constexpr std::string_view kAccountKinds[] = {"ASSET", "LIABILITY", "EQUITY", "INCOME", "EXPENSE"};
constexpr std::string_view kTransactionKinds[] = {"INCOME", "SPEND", "OPENING", "TRANSFER", "TRADE", "ADJUST"};
// The kinds whose legs are ordinary flows (trades and adjustments have
// their own leg rules).
constexpr std::string_view kFlowKinds[] = {"INCOME", "SPEND", "OPENING", "TRANSFER"};

bool is_balance_sheet_kind(std::string_view kind) { return kind == "ASSET" || kind == "LIABILITY"; }

std::optional<MinorUnits> leg_amount(const Leg& leg) {
  Result<MinorUnits> amount = parse_amount(leg.money);
  if (!amount) return std::nullopt;
  return *amount;
}

int sign_of(MinorUnits value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

// --- Accounts ------------------------------------------------------------------

using AccountSet = platform::FlatSet<const Account*, platform::PointerHash>;

// Walks the parent chain up to an account without a parent. `rooted` holds
// the accounts whose chain is already known to end: a walk that reaches one
// stops there, since the rest of the chain cannot meet the ids seen before
// it (that would be a loop in a chain known to end). This keeps a deep
// hierarchy linear instead of quadratic, with the same answers.
Result<void> check_parent_chain(const Account& account, const AccountsById& accounts, AccountSet& rooted) {
  platform::FlatIdSet visited;
  visited.insert(account.id);
  std::vector<const Account*> walked{&account};
  const Account* current = &account;
  while (current->parent_id && !rooted.contains(current)) {
    const std::string_view parent_id = *current->parent_id;
    if (!visited.insert(parent_id)) return fail(kParentCycle);
    current = find_account(accounts, parent_id);
    if (current == nullptr) return fail(kNoParent);
    walked.push_back(current);
  }
  for (const Account* walked_account : walked) rooted.insert(walked_account);
  return {};
}

Result<void> check_account(const Account& account, platform::FlatIdSet& ledger_ids, const AccountsById& accounts,
                           const EntityCategoryIndex& entities, AccountSet& rooted) {
  if (auto r = check_ledger_record_id(ledger_ids, account.id); !r) return r;
  if (account.name.size() > kMaxAccountNameBytes || platform::is_blank(account.name)) {
    return fail(kFieldMissingOrTooLong);
  }
  if (auto r = domain::detect_credential_text(account.name); !r) return r;
  if (auto r = check_ledger_privacy(account.privacy); !r) return r;
  if (!platform::one_of(account.kind, kAccountKinds)) {
    return fail(kBadAccountKind);
  }
  if (account.asset) {
    if (auto r = asset_precision(*account.asset); !r) return r.take_error();
  }
  if (account.entity_ref) {
    if (auto r = check_ledger_references(entities, *account.entity_ref, std::nullopt); !r) return r;
  }
  return check_parent_chain(account, accounts, rooted);
}

// --- Transactions --------------------------------------------------------------

// What the transaction rules share across the list.
struct TransactionTables {
  platform::FlatIdSet& ledger_ids;
  const AccountsById& accounts;
  const std::vector<Transaction>& transactions;
  const EntityCategoryIndex& entities;
  platform::FlatIdSet idempotency_keys;
  platform::FlatIdSet reversed_ids;  // taken by an accepted reversal
  // The transactions by id, built when the first reversal needs it (the
  // original may come later in the list): most ledgers reverse nothing.
  std::optional<TransactionsById> transactions_by_id;
  // The trades that are not reversals, taken as the walk meets them.
  TradeReplay trades;
  // Per-asset sums of the transaction being checked, kept here so that the
  // storage is reused; a transaction has few assets, so a short list is
  // the cheapest table.
  std::vector<std::pair<std::string_view, MinorUnits>> sums;

  const Transaction* find_transaction(std::string_view id) {
    if (!transactions_by_id) transactions_by_id = index_transactions(transactions);
    const Transaction* const* found = transactions_by_id->find(id);
    return found == nullptr ? nullptr : *found;
  }
};

Result<void> check_long_text(const std::optional<std::string>& text) {
  if (!text) return {};
  if (text->size() > kMaxNoteBytes) return fail(kNoteTooLong);
  return domain::detect_credential_text(*text);
}

void add_to_sum(std::vector<std::pair<std::string_view, MinorUnits>>& sums, std::string_view asset,
                MinorUnits amount) {
  for (auto& [held, sum] : sums) {
    if (held == asset) {
      // At most 30 legs of at most 36 digits each: the sum stays far
      // inside 128 bits.
      sum += amount;
      return;
    }
  }
  sums.emplace_back(asset, amount);
}

// Every leg names an account whose asset (if any) it is in, its project and
// resource exist, its amount parses; and every asset sums to zero with at
// least one leg that moves something.
Result<void> check_legs_and_balance(const Transaction& t, TransactionTables& tables) {
  tables.sums.clear();
  bool moves = false;
  for (const Leg& leg : t.legs) {
    const Account* account = find_account(tables.accounts, leg.account_id);
    if (account == nullptr) return fail(kNoLegAccount);
    if (account->asset && *account->asset != leg.money.asset) return fail(kLegAssetMismatch);
    if (auto r = check_ledger_references(tables.entities, leg.project_id, "Project"); !r) return r;
    if (auto r = check_ledger_references(tables.entities, leg.resource_id, std::nullopt); !r) return r;
    Result<MinorUnits> amount = parse_amount(leg.money);
    if (!amount) return amount.take_error();
    moves = moves || *amount != 0;
    add_to_sum(tables.sums, leg.money.asset, *amount);
  }
  if (!moves) return fail(kUnbalanced);
  for (const auto& [asset, sum] : tables.sums) {
    if (sum != 0) return fail(kUnbalanced);
  }
  return {};
}

bool same_refs(const std::optional<Refs>& a, const std::optional<Refs>& b) {
  if (!a || !b) return !a && !b;
  return a->order_id == b->order_id && a->subscription_id == b->subscription_id;
}

// A reversal cancels one transaction that is not itself a reversal, once,
// on or after its date, with the same kind and references, and leg by leg
// the exact negation at the same positions.
Result<void> check_reversal(const Transaction& reversal, TransactionTables& tables) {
  const std::string_view target = *reversal.reversal_of;
  const Transaction* found = tables.find_transaction(target);
  if (found == nullptr) return fail(kNoReversed);
  const Transaction& original = *found;

  const bool acceptable = !original.reversal_of && !tables.reversed_ids.contains(target) &&
                          !(reversal.occurred_at < original.occurred_at) &&
                          reversal.legs.size() == original.legs.size() && reversal.kind == original.kind &&
                          same_refs(reversal.refs, original.refs);
  if (!acceptable) return fail(kBadReversal);
  tables.reversed_ids.insert(target);

  for (size_t i = 0; i < reversal.legs.size(); ++i) {
    const Leg& leg = reversal.legs[i];
    const Leg& cancelled = original.legs[i];
    // The original may come later in the list and not be checked yet: an
    // amount of it that does not parse cannot be cancelled exactly.
    const std::optional<MinorUnits> amount = leg_amount(leg);
    const std::optional<MinorUnits> cancelled_amount = leg_amount(cancelled);
    const bool mirrors = leg.account_id == cancelled.account_id && leg.project_id == cancelled.project_id &&
                         leg.resource_id == cancelled.resource_id && leg.money.asset == cancelled.money.asset &&
                         amount && cancelled_amount && *amount == -*cancelled_amount;
    if (!mirrors) return fail(kPartialReversal);
  }
  return {};
}

Result<void> check_transaction(const Transaction& t, TransactionTables& tables) {
  if (auto r = check_ledger_record_id(tables.ledger_ids, t.id); !r) return r;
  if (auto r = check_ledger_text(t.idempotency_key); !r) return r;
  if (!tables.idempotency_keys.insert(t.idempotency_key)) return fail(kRepeatedIdempotencyKey);
  if (auto r = check_ledger_date(t.occurred_at); !r) return r;
  if (auto r = domain::check_date_text(t.created_at); !r) return r;
  if (auto r = check_ledger_privacy(t.privacy); !r) return r;
  if (!platform::one_of(t.kind, kTransactionKinds)) {
    return fail(kBadKindOrLegs);
  }
  if (t.legs.size() < kMinLegs || t.legs.size() > kMaxLegs) return fail(kBadKindOrLegs);
  if (t.precision && *t.precision != "day" && *t.precision != "month") return fail(kBadKindOrLegs);
  if (auto r = check_long_text(t.note); !r) return r;
  if (auto r = check_long_text(t.payee); !r) return r;
  if (auto r = check_long_text(t.source.import); !r) return r;
  if (t.refs) {
    if (auto r = check_ledger_references(tables.entities, t.refs->order_id, "Order"); !r) return r;
    if (auto r = check_ledger_references(tables.entities, t.refs->subscription_id, std::nullopt); !r) {
      return r;
    }
  }
  if (auto r = check_legs_and_balance(t, tables); !r) return r;
  // A reversal negates a transaction of any kind, so its own legs would
  // break that kind's shape; the reversal rules take the shape's place.
  if (t.reversal_of) return check_reversal(t, tables);
  if (auto r = check_transaction_shape(t, tables.accounts); !r) return r;
  if (t.kind == "TRADE") tables.trades.add(t);
  return {};
}

// --- Shapes --------------------------------------------------------------------

// INCOME, SPEND, OPENING and TRANSFER: leg 1 on the balance sheet, leg 2 on
// the account kind the transaction kind names, and (but for OPENING) leg 1
// moving in the kind's direction with leg 2 its exact counterpart.
Result<void> check_flow_shape(const Transaction& t, const AccountsById& accounts) {
  const std::string_view first = leg_account_kind(accounts, t.legs, 1);
  const std::string_view second = leg_account_kind(accounts, t.legs, 2);
  bool second_fits;
  if (t.kind == "INCOME") {
    second_fits = second == "INCOME";
  } else if (t.kind == "SPEND") {
    second_fits = second == "EXPENSE";
  } else if (t.kind == "OPENING") {
    second_fits = second == "EQUITY";
  } else {
    second_fits = is_balance_sheet_kind(second);
  }
  if (!second_fits || !is_balance_sheet_kind(first) || t.legs[0].account_id == t.legs[1].account_id) {
    return fail(kFlowAccounts);
  }
  if (t.kind == "OPENING") return {};
  const std::optional<MinorUnits> a1 = leg_amount(t.legs[0]);
  const std::optional<MinorUnits> a2 = leg_amount(t.legs[1]);
  if (!a1 || !a2) return fail(kFlowDirection);
  const bool direction = t.kind == "INCOME" ? *a1 > 0 : *a1 < 0;
  if (!direction || *a2 != -*a1) return fail(kFlowDirection);
  return {};
}

// TRADE: leg 1 the holding (ASSET), leg 2 its clearing entry (EQUITY), leg 3
// the cash (another ASSET account, another asset), leg 4 the cash's clearing
// entry on the account of leg 2; optionally leg 5 the fee paid from the cash
// account and leg 6 the fee booked (EXPENSE, positive, in the cash asset).
Result<void> check_trade_shape(const Transaction& t, const AccountsById& accounts) {
  if (t.legs.size() != 4 && t.legs.size() != 6) return fail(kTradeLegCount);
  const std::vector<Leg>& legs = t.legs;
  std::optional<MinorUnits> a[6];
  for (size_t i = 0; i < legs.size(); ++i) a[i] = leg_amount(legs[i]);

  const bool layout = leg_account_kind(accounts, legs, 1) == "ASSET" &&
                      leg_account_kind(accounts, legs, 3) == "ASSET" &&
                      leg_account_kind(accounts, legs, 2) == "EQUITY" && legs[3].account_id == legs[1].account_id &&
                      legs[0].account_id != legs[2].account_id && legs[0].money.asset != legs[2].money.asset &&
                      a[0] && a[2] && a[3] && *a[0] != 0 && sign_of(*a[3]) == sign_of(*a[0]) && *a[2] == -*a[3];
  if (!layout) return fail(kTradeLegs);
  if (legs.size() == 4) return {};

  const bool fee = legs[4].account_id == legs[2].account_id && leg_account_kind(accounts, legs, 6) == "EXPENSE" &&
                   legs[5].money.asset == legs[2].money.asset && a[4] && a[5] && *a[5] > 0 && *a[4] == -*a[5];
  if (!fee) return fail(kTradeFee);
  return {};
}

}  // namespace

std::string_view leg_account_kind(const AccountsById& accounts, const std::vector<Leg>& legs, size_t n) {
  if (n == 0 || n > legs.size()) return {};
  const Account* account = find_account(accounts, legs[n - 1].account_id);
  return account != nullptr ? std::string_view(account->kind) : std::string_view();
}

Result<void> check_transaction_shape(const Transaction& transaction, const AccountsById& accounts) {
  const std::string_view kind = transaction.kind;
  if (kind == "ADJUST") return {};
  if (kind == "TRADE") return check_trade_shape(transaction, accounts);
  if (!platform::one_of(kind, kFlowKinds) || transaction.legs.size() < kMinLegs) {
    return fail(kBadKindOrLegs);
  }
  return check_flow_shape(transaction, accounts);
}

Result<void> validate_ledger(const LedgerParts& ledger) {
  if (ledger.transactions.size() > kMaxTransactions || ledger.accounts.size() > kMaxLedgerAccounts ||
      ledger.finance_records.size() > kMaxFinanceRecords || ledger.allocation_rules.size() > kMaxAllocationRules) {
    return fail(kOverCapacity);
  }

  const EntityCategoryIndex entities(ledger.entities);
  const AccountsById accounts = index_accounts(ledger.accounts);
  platform::FlatIdSet ledger_ids;
  ledger_ids.reserve(ledger.accounts.size() + ledger.transactions.size() + ledger.allocation_rules.size() +
                     ledger.finance_records.size());

  AccountSet rooted;
  rooted.reserve(ledger.accounts.size());
  for (const Account& account : ledger.accounts) {
    if (auto r = check_account(account, ledger_ids, accounts, entities, rooted); !r) return r;
  }

  TransactionTables tables{ledger_ids, accounts, ledger.transactions,   entities, {},
                           {},         {},       TradeReplay(accounts), {}};
  tables.idempotency_keys.reserve(ledger.transactions.size());
  // At full capacity neither the transactions nor the id tables fit in
  // the cache: the walk loads a few transactions ahead (see prefetch.hpp).
  auto transaction_reach = [](const Transaction& transaction) {
    platform::prefetch_elements(transaction.legs);
    platform::prefetch_text(transaction.created_at);
  };
  auto transaction_probe = [&tables](const Transaction& transaction) {
    tables.ledger_ids.prefetch(transaction.id);
    tables.idempotency_keys.prefetch(transaction.idempotency_key);
    if (transaction.reversal_of) {
      tables.reversed_ids.prefetch(*transaction.reversal_of);
      if (tables.transactions_by_id) tables.transactions_by_id->prefetch(*transaction.reversal_of);
    }
  };
  if (auto r = platform::check_each_looking_ahead<Transaction>(
          ledger.transactions, 4, transaction_reach, transaction_probe,
          [&tables](const Transaction& transaction) { return check_transaction(transaction, tables); });
      !r) {
    return r;
  }

  if (auto r = check_allocation_rules(ledger.allocation_rules, ledger_ids, entities); !r) return r;
  if (auto r = check_finance_records(ledger.finance_records, ledger_ids, accounts, entities); !r) return r;
  // Every reversal was accepted, so reversed_ids holds every reversed id.
  if (auto r = tables.trades.replay(tables.reversed_ids); !r) return r;
  return check_opaque_records(ledger.opaque_records);
}

}  // namespace tarnu::ledger
