// The check of a ledger's finance records: free-form JSON objects whose
// "type" picks one of six shapes (price, rate, budget, plan, preferences,
// reconciliation), then that there is at most one preferences record and
// that its reserve account is an asset account.
//
// Part of validate_ledger, which hands over its ledger id set, accounts
// table and entity index; the first failing record in list order answers.
// Only `ledger_ids` changes (each accepted record id is added). Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "ledger/amounts.hpp"
#include "ledger/field_checks.hpp"
#include "ledger/ledger_tables.hpp"
#include "ledger/money.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// Every record in list order, each completely before the next, then the
// checks that span all records.
Result<void> check_finance_records(const std::vector<json::Value>& records, platform::FlatIdSet& ledger_ids,
                                   const AccountsById& accounts, const EntityCategoryIndex& entities);

// The member's text; when it is absent or not a JSON text,
// "财务记录缺少 " followed by the key. The text stays in `record`.
Result<std::string_view> require_record_text(const json::Object& record, std::string_view key);

struct RecordMoney {
  Money money;
  MinorUnits minor_units = 0;
};

// The member read as a Money whose amount parses for its asset; an absent
// member or one that is no Money answers "金额结构无效", an amount that does
// not parse answers parse_amount's message.
Result<RecordMoney> read_record_money(const json::Object& record, std::string_view key);

}  // namespace tarnu::ledger
