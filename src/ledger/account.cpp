#include "ledger/account.hpp"

namespace tarnu::ledger {

namespace {
using AccountList = json::ListOf<json::RecordOf<Account>>;
}  // namespace

Result<Account> read_account_json(json::Reader& reader) { return json::read_record<Account>(reader); }
Result<Account> read_account_json_text(json::Reader& reader) { return json::read_record<Account>(reader); }
Result<Account> account_from_value(json::Value&& value) { return json::record_from_value<Account>(std::move(value)); }
Result<Account> account_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Account>(value); }
Result<Account> account_from_object(json::Object&& object) { return json::record_from_object<Account>(std::move(object)); }
Result<Account> account_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Account>(object); }
Result<Account> account_from_content(json::Content&& content) { return json::record_from_content<Account>(std::move(content)); }
Result<size_t> identify_account_key(std::string_view key) { return json::identify_key<Account>(key); }

Result<std::vector<Account>> read_accounts_json(json::Reader& reader) { return json::read_kind<AccountList>(reader); }
Result<std::vector<Account>> read_accounts_json_text(json::Reader& reader) { return json::read_kind<AccountList>(reader); }
Result<std::vector<Account>> accounts_from_value(json::Value&& value) { return json::kind_from_value<AccountList>(std::move(value)); }
Result<std::vector<Account>> accounts_from_value_ref(const json::Value& value) { return json::kind_from_value_ref<AccountList>(value); }

void write_account_json(json::CompactWriter& writer, const Account& account) { json::write_record(writer, account); }
void write_account_json_pretty(json::PrettyWriter& writer, const Account& account) { json::write_record(writer, account); }
json::Value account_to_value(const Account& account) { return json::record_to_value(account); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Account);
