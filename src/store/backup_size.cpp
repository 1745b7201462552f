#include "store/backup_size.hpp"

#include <array>
#include <string_view>

#include "json/writer.hpp"

namespace tarnu::store {
namespace {

constexpr std::array<uint8_t, 256> kDigits = [] {
  std::array<uint8_t, 256> digits{};
  for (size_t b = 0; b < 256; ++b) digits[b] = b < 10 ? 1 : b < 100 ? 2 : 3;
  return digits;
}();

// "[" digits and commas "]"
size_t byte_array_size(const std::vector<uint8_t>& bytes) {
  size_t n = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
  for (uint8_t b : bytes) n += kDigits[b];
  return n;
}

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
  size_t n = kHead.size() + write_vault_meta_json(header).size() + kRecords.size() + kTail.size();
  if (!rows.empty()) n += rows.size() - 1;  // commas between records
  for (const EncryptedRecord& row : rows) {
    n += kId.size() + json_string_size(row.id) + kNonce.size() + byte_array_size(row.nonce) + kCiphertext.size() +
         byte_array_size(row.ciphertext) + 1;
  }
  return n;
}

}  // namespace tarnu::store
