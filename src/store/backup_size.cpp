/*
 * Adds up the length of the compact backup JSON from its fixed text, the serialized header and
 * each row's fields, so the literals here must match what the writer emits.
 */
#include "store/backup_size.hpp"

#include <string_view>

#include "json/writer.hpp"
#include "store/byte_kinds.hpp"

namespace tarnu::store {
namespace {

// Writes the string out to count its quotes and escapes exactly.
size_t json_string_size(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out.size();
}

}  // namespace

size_t backup_document_size(const VaultMeta& header, const std::vector<EncryptedRecord>& rows) {
  constexpr std::string_view kHead = R"({"format":"oskel-tarnu-backup","version":1,"meta":)";
  constexpr std::string_view kRecords = R"(,"records":[)";
  constexpr std::string_view kTail = "]}";
  constexpr std::string_view kId = R"({"id":)";
  constexpr std::string_view kNonce = R"(,"nonce":)";
  constexpr std::string_view kCiphertext = R"(,"ciphertext":)";
  size_t n = kHead.size() + json::record_text(header).size() + kRecords.size() + kTail.size();
  if (!rows.empty()) n += rows.size() - 1;  // commas between records
  for (const EncryptedRecord& row : rows) {
    // The final 1 is the closing brace. Id "a", nonce {7} and ciphertext {10, 200} give
    // 6+3+9+3+14+8+1 = 44.
    n += kId.size() + json_string_size(row.id) + kNonce.size() + compact_byte_array_size(row.nonce) +
         kCiphertext.size() + compact_byte_array_size(row.ciphertext) + 1;
  }
  return n;
}

}  // namespace tarnu::store
