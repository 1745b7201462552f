#include "ledger/transaction.hpp"

namespace tarnu::ledger {

namespace {
using TransactionList = json::ListOf<json::RecordOf<Transaction>>;
}  // namespace

Result<Transaction> read_transaction_json(json::Reader& reader) { return json::read_record<Transaction>(reader); }
Result<Transaction> read_transaction_json_text(json::Reader& reader) { return json::read_record<Transaction>(reader); }
Result<Transaction> transaction_from_value(json::Value&& value) { return json::record_from_value<Transaction>(std::move(value)); }
Result<Transaction> transaction_from_value_ref(const json::Value& value) { return json::record_from_value_ref<Transaction>(value); }
Result<Transaction> transaction_from_object(json::Object&& object) { return json::record_from_object<Transaction>(std::move(object)); }
Result<Transaction> transaction_from_object_ref(const json::Object& object) { return json::record_from_object_ref<Transaction>(object); }
Result<Transaction> transaction_from_content(json::Content&& content) { return json::record_from_content<Transaction>(std::move(content)); }
Result<size_t> identify_transaction_key(std::string_view key) { return json::identify_key<Transaction>(key); }

Result<std::vector<Transaction>> read_transactions_json(json::Reader& reader) { return json::read_kind<TransactionList>(reader); }
Result<std::vector<Transaction>> read_transactions_json_text(json::Reader& reader) { return json::read_kind<TransactionList>(reader); }
Result<std::vector<Transaction>> transactions_from_value(json::Value&& value) { return json::kind_from_value<TransactionList>(std::move(value)); }
Result<std::vector<Transaction>> transactions_from_value_ref(const json::Value& value) { return json::kind_from_value_ref<TransactionList>(value); }

void write_transaction_json(json::CompactWriter& writer, const Transaction& transaction) { json::write_record(writer, transaction); }
void write_transaction_json_pretty(json::PrettyWriter& writer, const Transaction& transaction) { json::write_record(writer, transaction); }
json::Value transaction_to_value(const Transaction& transaction) { return json::record_to_value(transaction); }

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::Transaction);
