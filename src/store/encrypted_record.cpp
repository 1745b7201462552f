#include "store/encrypted_record.hpp"

namespace tarnu::store {
namespace {

using RecordList = json::ListOf<json::RecordOf<EncryptedRecord>>;

}  // namespace

Result<EncryptedRecord> read_encrypted_record_text(std::string_view text) {
  return read_whole_record<EncryptedRecord>(text);
}

Result<EncryptedRecord> read_encrypted_record_bytes(std::span<const uint8_t> bytes) {
  return read_encrypted_record_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::vector<EncryptedRecord>> read_encrypted_record_list(std::string_view text) {
  json::Reader r(text);
  Result<std::vector<EncryptedRecord>> list = json::read_kind<RecordList>(r);
  if (!list.ok()) return list;
  if (Result<void> end = r.expect_end(); !end.ok()) return end.take_error();
  return list;
}

}  // namespace tarnu::store
