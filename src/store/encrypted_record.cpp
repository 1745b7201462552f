#include "store/encrypted_record.hpp"

namespace tarnu::store {
namespace {

using RecordList = json::ListOf<json::RecordOf<EncryptedRecord>>;

template <class T>
Result<T> whole_document(std::string_view text, Result<T> (*read)(json::Reader&)) {
  json::Reader r(text);
  Result<T> value = read(r);
  if (!value.ok()) return value;
  if (Result<void> end = r.expect_end(); !end.ok()) return end.take_error();
  return value;
}

Result<std::vector<EncryptedRecord>> read_list(json::Reader& r) { return json::read_kind<RecordList>(r); }

}  // namespace

Result<EncryptedRecord> read_encrypted_record_json(json::Reader& r) { return json::read_record<EncryptedRecord>(r); }

Result<EncryptedRecord> read_encrypted_record_text(std::string_view text) {
  return whole_document<EncryptedRecord>(text, &read_encrypted_record_json);
}

Result<EncryptedRecord> read_encrypted_record_bytes(std::span<const uint8_t> bytes) {
  return read_encrypted_record_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::vector<EncryptedRecord>> read_encrypted_record_list(std::string_view text) {
  return whole_document<std::vector<EncryptedRecord>>(text, &read_list);
}

Result<EncryptedRecord> encrypted_record_from_value(json::Value&& v) {
  return json::record_from_value<EncryptedRecord>(std::move(v));
}

void write_encrypted_record_json(json::CompactWriter& w, const EncryptedRecord& record) { json::write_record(w, record); }

void write_encrypted_record_json(std::string& out, const EncryptedRecord& record) {
  json::CompactWriter w(out);
  json::write_record(w, record);
}

}  // namespace tarnu::store
