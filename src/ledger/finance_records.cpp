/*
 * Checks a ledger's finance records, JSON objects whose "type" selects one of six shapes, and
 * answers with the first failure. Each record passes the common steps (id, type, allowed keys) and
 * then goes to the check for its type, which takes texts and money out of it through a few small
 * readers. Accepted ids join the caller's id set, so an id already in that set is refused as a
 * duplicate. Once every record has passed alone, a second pass looks at the preferences together:
 * at most one such record, and a reserve account of kind ASSET.
 */
#include "ledger/finance_records.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "domain/checks.hpp"
#include "platform/one_of.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kMissingId = "财务记录缺少 ID";
constexpr const char* kMissingType = "财务记录缺少类型";
constexpr const char* kUnknownType = "未知财务记录类型";
constexpr const char* kUnknownKey = "财务记录含未知字段";
constexpr const char* kMissingMember = "财务记录缺少 ";  // followed by the key
constexpr const char* kBadMoney = "金额结构无效";
constexpr const char* kBadPrice = "价格或汇率无效";
constexpr const char* kBadBudgetMonth = "预算月份无效";
constexpr const char* kNegativeBudget = "预算不能为负";
constexpr const char* kBadPlan = "交易计划价格、数量或状态无效";
constexpr const char* kReviewTooLong = "复盘过长";
constexpr const char* kBadPreferences = "账本设置无效";
constexpr const char* kNoReserveAccount = "预留账户不存在";
constexpr const char* kNoReconciledAccount = "对账账户不存在";
constexpr const char* kReconciliationAsset = "对账币种不匹配";
constexpr const char* kRepeatedPreferences = "重复账本设置";
constexpr const char* kReserveNotAsset = "预留账户必须是资产账户";

constexpr std::string_view kPlanStatuses[] = {"OPEN", "CLOSED", "PLANNED", "STOPPED"};
constexpr size_t kMaxReviewBytes = 20000;
constexpr uint64_t kMaxCooldownDays = 365;

constexpr std::string_view kPriceKeys[] = {"id", "type", "asset", "value", "date"};
constexpr std::string_view kBudgetKeys[] = {"id", "type", "month", "value", "projectId"};
constexpr std::string_view kPlanKeys[] = {"id",        "type",   "asset",  "quantity",     "entry",
                                          "target",    "stop",   "status", "cooldownDays", "cooldownUntil",
                                          "reviewDue", "review", "date"};
constexpr std::string_view kPreferencesKeys[] = {"id",          "type",    "lotMethod",
                                                 "showEntries", "taxRate", "reserveAccountId"};
constexpr std::string_view kReconciliationKeys[] = {"id", "type", "accountId", "date", "balance", "createdAt"};

struct RecordType {
  std::string_view name;
  std::span<const std::string_view> keys;  // every key the type allows
};

// The six shapes and the keys each allows; a record may leave out keys,
// which its type's rules then refuse where they need them.
constexpr RecordType kRecordTypes[] = {
    {"price", kPriceKeys},
    {"rate", kPriceKeys},
    {"budget", kBudgetKeys},
    {"plan", kPlanKeys},
    {"preferences", kPreferencesKeys},
    {"reconciliation", kReconciliationKeys},
};

// The result points into the constant table, so it stays valid for the whole run; null means the
// name is not one of the six.
const RecordType* find_type(std::string_view name) {
  for (const RecordType& type : kRecordTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

bool allows(const RecordType& type, std::string_view key) {
  return std::find(type.keys.begin(), type.keys.end(), key) != type.keys.end();
}

// The member's text when it is a JSON text; any other value, or none.
std::optional<std::string_view> text_member(const json::Object& record, std::string_view key) {
  const json::Value* member = record.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->as_string());
}

// The money is read first, so a record with several faults reports its "value" before its "asset"
// or "date". The asset being priced is looked up only for the refusal of unknown codes; the
// value's own asset was already tested while its amount was parsed.
Result<void> check_price_or_rate(const json::Object& record) {
  Result<RecordMoney> value = read_record_money(record, "value");
  if (!value) return value.take_error();
  Result<std::string_view> asset = require_record_text(record, "asset");
  if (!asset) return asset.take_error();
  if (auto r = asset_precision(*asset); !r) return r.take_error();
  Result<std::string_view> date = require_record_text(record, "date");
  if (!date) return date.take_error();
  if (auto r = check_ledger_date(*date); !r) return r;
  // A price of an asset in itself, or a price of nothing, says nothing.
  if (value->minor_units <= 0 || value->money.asset == *asset) return fail(kBadPrice);
  return {};
}

Result<void> check_budget(const json::Object& record, const EntityCategoryIndex& entities) {
  Result<std::string_view> month = require_record_text(record, "month");
  if (!month) return month.take_error();
  // Seven bytes plus "-01" make the ten that check_ledger_date demands: "2024-02" is tested as
  // "2024-02-01". Without this test a month such as "2024-2" would be refused with the message
  // about dates instead.
  if (month->size() != 7) return fail(kBadBudgetMonth);
  if (auto r = check_ledger_date(std::string(*month) + "-01"); !r) return r;
  Result<RecordMoney> value = read_record_money(record, "value");
  if (!value) return value.take_error();
  // A budget of zero passes.
  if (value->minor_units < 0) return fail(kNegativeBudget);
  if (auto project = text_member(record, "projectId")) {
    if (auto r = check_ledger_references(entities, *project, "Project"); !r) return r;
  }
  return {};
}

// A JSON whole number from 0 to 365. A number written with a fraction or
// an exponent (5.0, 1e2) is refused, whatever its value.
bool is_cooldown_days(const json::Value* days) {
  return days != nullptr && days->is_u64() && days->as_u64() <= kMaxCooldownDays;
}

// The four money members are read before anything else, because the comparisons below need all of
// them parsed. Their order, and that of the later steps, decides which message a plan with several
// faults gets.
Result<void> check_plan(const json::Object& record) {
  Result<RecordMoney> quantity = read_record_money(record, "quantity");
  if (!quantity) return quantity.take_error();
  Result<RecordMoney> entry = read_record_money(record, "entry");
  if (!entry) return entry.take_error();
  Result<RecordMoney> target = read_record_money(record, "target");
  if (!target) return target.take_error();
  Result<RecordMoney> stop = read_record_money(record, "stop");
  if (!stop) return stop.take_error();
  Result<std::string_view> asset = require_record_text(record, "asset");
  if (!asset) return asset.take_error();

  // Entry, target and stop must share one asset, since minor units compare directly only at the
  // same number of decimals. The prices must rise strictly from stop to entry to target: in USD,
  // 90.00, 100.00 and 120.00 compare as 9000 < 10000 < 12000 and pass, while a stop equal to the
  // entry is refused.
  const bool sound = quantity->money.asset == *asset && quantity->minor_units > 0 &&
                     entry->money.asset == target->money.asset && entry->money.asset == stop->money.asset &&
                     stop->minor_units > 0 && stop->minor_units < entry->minor_units &&
                     entry->minor_units < target->minor_units && is_cooldown_days(record.find("cooldownDays"));
  if (!sound) return fail(kBadPlan);

  Result<std::string_view> status = require_record_text(record, "status");
  if (!status) return status.take_error();
  // An unknown status word shares the message of the price test, while a missing status is
  // reported by its key.
  if (!platform::one_of(*status, kPlanStatuses)) return fail(kBadPlan);
  Result<std::string_view> date = require_record_text(record, "date");
  if (!date) return date.take_error();
  if (auto r = check_ledger_date(*date); !r) return r;
  // These two dates may be left out; when given as text, each must be a full day.
  for (std::string_view key : {"cooldownUntil", "reviewDue"}) {
    if (auto text = text_member(record, key)) {
      if (auto r = check_ledger_date(*text); !r) return r;
    }
  }
  Result<std::string_view> review = require_record_text(record, "review");
  if (!review) return review.take_error();
  // The limit counts bytes, not characters: a review in Chinese, at three bytes for a common UTF-8
  // character, reaches it after about 6,600.
  if (review->size() > kMaxReviewBytes) return fail(kReviewTooLong);
  return domain::detect_credential_text(*review);
}

Result<void> check_preferences(const json::Object& record, const AccountsById& accounts) {
  Result<std::string_view> lot_method = require_record_text(record, "lotMethod");
  if (!lot_method) return lot_method.take_error();
  if (*lot_method != "FIFO" && *lot_method != "LIFO") return fail(kBadPreferences);
  const json::Value* show_entries = record.find("showEntries");
  if (show_entries == nullptr || !show_entries->is_bool()) return fail(kBadPreferences);
  // parse_tax_rate answers "预留比例无效" for a missing or non-number rate.
  const json::Value* tax_rate = record.find("taxRate");
  if (Result<uint64_t> rate = parse_tax_rate(tax_rate ? *tax_rate : json::Value()); !rate) {
    return rate.take_error();
  }
  // Only the existence of the account is settled here; its kind is tested in check_finance_records
  // after all records have passed.
  if (auto reserve = text_member(record, "reserveAccountId")) {
    if (find_account(accounts, *reserve) == nullptr) return fail(kNoReserveAccount);
  }
  return {};
}

Result<void> check_reconciliation(const json::Object& record, const AccountsById& accounts) {
  Result<std::string_view> account_id = require_record_text(record, "accountId");
  if (!account_id) return account_id.take_error();
  const Account* account = find_account(accounts, *account_id);
  if (account == nullptr) return fail(kNoReconciledAccount);
  Result<RecordMoney> balance = read_record_money(record, "balance");
  if (!balance) return balance.take_error();
  // An account without an asset cannot be reconciled, and testing for that first keeps the
  // optional from being dereferenced while empty. The balance's sign is not restricted, so an
  // overdrawn account can be recorded.
  if (!account->asset || *account->asset != balance->money.asset) return fail(kReconciliationAsset);
  Result<std::string_view> date = require_record_text(record, "date");
  if (!date) return date.take_error();
  if (auto r = check_ledger_date(*date); !r) return r;
  Result<std::string_view> created_at = require_record_text(record, "createdAt");
  if (!created_at) return created_at.take_error();
  // Unlike "date", this text is not held to ten bytes; check_date_text alone decides what is
  // accepted.
  return domain::check_date_text(*created_at);
}

Result<void> check_record(const json::Value& value, platform::FlatIdSet& ledger_ids, const AccountsById& accounts,
                          const EntityCategoryIndex& entities) {
  if (!value.is_object()) return fail(kMissingId);
  const json::Object& record = value.as_object();
  const std::optional<std::string_view> id = text_member(record, "id");
  if (!id) return fail(kMissingId);
  // The id enters the set before the type and the other members are looked at, so a record refused
  // further down leaves its id behind. Checking the same records again needs a fresh set.
  if (auto r = check_ledger_record_id(ledger_ids, *id); !r) return r;
  const std::optional<std::string_view> type_name = text_member(record, "type");
  if (!type_name) return fail(kMissingType);
  const RecordType* type = find_type(*type_name);
  if (type == nullptr) return fail(kUnknownType);
  // Refusing unknown keys before any value is read means that a misspelt optional key, such as
  // "projectID" in a budget, is reported instead of passing as absent.
  for (const json::Member& member : record) {
    if (!allows(*type, member.key)) return fail(kUnknownKey);
  }
  if (type->name == "price" || type->name == "rate") return check_price_or_rate(record);
  if (type->name == "budget") return check_budget(record, entities);
  if (type->name == "plan") return check_plan(record);
  if (type->name == "preferences") return check_preferences(record, accounts);
  // Only "reconciliation" is left here, because find_type admitted no name outside the table. A
  // new row in kRecordTypes needs its own branch above, or its records would be checked as
  // reconciliations.
  return check_reconciliation(record, accounts);
}

// Needs a value already known to be an object, so it may be called only after check_record has
// accepted it.
bool is_preferences(const json::Value& value) {
  return text_member(value.as_object(), "type") == std::optional<std::string_view>("preferences");
}

}  // namespace

// The result is a view, not a copy, so the record must outlive its use. An empty text counts as
// present.
Result<std::string_view> require_record_text(const json::Object& record, std::string_view key) {
  if (auto text = text_member(record, key)) return *text;
  return fail(std::string(kMissingMember).append(key));
}

// A missing member and one that is not shaped like Money get the same message; an unknown asset or
// a malformed amount keeps the wording of parse_amount.
Result<RecordMoney> read_record_money(const json::Object& record, std::string_view key) {
  const json::Value* member = record.find(key);
  if (member == nullptr) return fail(kBadMoney);
  Result<Money> money = json::record_from_value_ref<Money>(*member);
  if (!money) return fail(kBadMoney);
  Result<MinorUnits> minor_units = parse_amount(*money);
  if (!minor_units) return minor_units.take_error();
  return RecordMoney{std::move(*money), *minor_units};
}

Result<void> check_finance_records(const std::vector<json::Value>& records, platform::FlatIdSet& ledger_ids,
                                   const AccountsById& accounts, const EntityCategoryIndex& entities) {
  for (const json::Value& record : records) {
    if (auto r = check_record(record, ledger_ids, accounts, entities); !r) return r;
  }

  // Every record is now a sound object of a known type.
  std::vector<const json::Object*> preferences;
  for (const json::Value& record : records) {
    if (is_preferences(record)) preferences.push_back(&record.as_object());
  }
  // Repeated preferences are reported only after every record has passed its own check, so a fault
  // in any single record takes precedence.
  if (preferences.size() > 1) return fail(kRepeatedPreferences);
  for (const json::Object* record : preferences) {
    if (auto reserve = text_member(*record, "reserveAccountId")) {
      // The look-up is dereferenced without a null test because check_preferences has already
      // found this id in the same accounts; dropping that earlier test would make this line
      // unsound.
      if (find_account(accounts, *reserve)->kind != "ASSET") return fail(kReserveNotAsset);
    }
  }
  return {};
}

}  // namespace tarnu::ledger
