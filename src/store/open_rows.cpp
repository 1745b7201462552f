#include "store/record_codec.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "json/reader.hpp"
#include "platform/secret.hpp"
#include "store/manifest.hpp"
#include "store/stored_kinds.hpp"
#include "vault/validation.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kOverLimit = "记录容量超过限制";
constexpr const char* kBadStorageId = "重复或无效存储 ID";
constexpr const char* kNoManifest = "完整性清单缺失，数据已损坏";
constexpr const char* kBrokenManifest = "完整性清单损坏";
constexpr const char* kManifestMismatch = "完整性校验失败：记录缺失或被篡改";

// The associated data of the rows of one vault: the label and vault id
// written once, each storage id put after them in turn.
class AssociatedData {
 public:
  explicit AssociatedData(std::string_view vault_id)
      : text_(record_associated_data(vault_id, "")), prefix_(text_.size()) {}
  std::span<const uint8_t> of(std::string_view storage_id) {
    text_.resize(prefix_);
    text_.append(storage_id);
    return bytes_of(text_);
  }

 private:
  std::string text_;
  size_t prefix_;
};

// The manifest's pairs compared, as they are read, with the pairs of the
// rows (in the manifest's order), so that no list of its texts is built.
struct ListedPairs {
  std::span<const EncryptedRecord* const> rows;
  std::span<const platform::Sha256Hex> digests;  // the rows' own
  size_t count = 0;                              // pairs read
  bool matches = true;                           // every pair read so far is its row's
};

// `recordHashes` with the shape of a ListOf<HashPair>.
struct ListedPairsKind {
  using type = ListedPairs;
  static Result<void> read(json::Reader& r, type& out) {
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (Result<void> begin = r.begin_array(); !begin.ok()) return begin;
    RecordHash pair;  // its texts keep their allocations from one pair to the next
    for (;;) {
      Result<bool> more = r.next_element();
      if (!more.ok()) return more.take_error();
      if (!*more) break;
      if (Result<void> element = HashPair::read(r, pair); !element.ok()) return element;
      if (out.matches && out.count < out.rows.size()) {
        const platform::Sha256Hex& digest = out.digests[out.count];
        out.matches = pair.storage_id == out.rows[out.count]->id && pair.digest == digest_text(digest);
      } else {
        out.matches = false;
      }
      ++out.count;
    }
    return r.end_array();
  }
};

// The Manifest's keys, read to check the rows against it.
using ManifestCheck = ManifestView<ListedPairsKind>;

// The rows' positions in ascending storage-id order, byte by byte. Rows
// read from the database arrive in that order, which is tested first.
std::vector<uint32_t> rows_by_storage_id(const std::vector<EncryptedRecord>& rows) {
  std::vector<uint32_t> order(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) order[i] = static_cast<uint32_t>(i);
  auto by_id = [&rows](uint32_t a, uint32_t b) { return storage_id_before(rows[a], rows[b]); };
  if (!std::is_sorted(order.begin(), order.end(), by_id)) std::sort(order.begin(), order.end(), by_id);
  return order;
}

}  // namespace

Result<uint64_t> open_record_rows(const SecretKey& key, std::string_view vault_id,
                                  const std::vector<EncryptedRecord>& rows, const PlaintextReader& read) {
  // The cheap tests first: count, size, ids, the manifest's presence.
  if (rows.size() > kMaxRows) return fail(kOverLimit);
  size_t ciphertext_bytes = 0;
  for (const EncryptedRecord& row : rows) {
    ciphertext_bytes += row.ciphertext.size();
    if (ciphertext_bytes > kMaxCiphertextBytes) return fail(kOverLimit);
  }
  for (const EncryptedRecord& row : rows) {
    if (row.id.size() > kMaxStorageIdBytes) return fail(kBadStorageId);
  }
  const std::vector<uint32_t> order = rows_by_storage_id(rows);
  for (size_t i = 1; i < order.size(); ++i) {
    if (rows[order[i - 1]].id == rows[order[i]].id) return fail(kBadStorageId);
  }
  const auto manifest_row =
      std::find_if(rows.begin(), rows.end(), [](const EncryptedRecord& r) { return r.id == kManifestId; });
  if (manifest_row == rows.end()) return fail(kNoManifest);
  const size_t manifest_index = static_cast<size_t>(manifest_row - rows.begin());

  // One decryption and one digest per row decide before any record is read.
  std::vector<const EncryptedRecord*> listed;
  listed.reserve(rows.size() - 1);
  size_t largest_plaintext = 0;
  for (const uint32_t i : order) {
    if (i == manifest_index) continue;
    listed.push_back(&rows[i]);
    if (rows[i].ciphertext.size() > kTagBytes) {
      largest_plaintext = std::max(largest_plaintext, rows[i].ciphertext.size() - kTagBytes);
    }
  }
  AssociatedData associated(vault_id);
  const std::vector<platform::Sha256Hex> digests = row_digests(listed);
  ManifestCheck manifest;
  manifest.pairs.rows = listed;
  manifest.pairs.digests = digests;
  {
    Result<platform::SecretBytes> plain = decrypt_record(key, *manifest_row, associated.of(kManifestId));
    if (!plain.ok()) return plain.take_error();
    json::Reader reader(plain->text());
    if (!json::RecordOf<ManifestCheck>::read(reader, manifest).ok() || !reader.expect_end().ok()) {
      return fail(kBrokenManifest);
    }
  }
  if (!manifest.pairs.matches || manifest.pairs.count != listed.size()) return fail(kManifestMismatch);

  // Every record is decrypted into the one buffer, wiped after each record
  // and over its whole allocation when it is released.
  platform::SecretBytes plain(largest_plaintext);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == manifest_index) continue;
    Result<size_t> size = decrypt_record_into(key, rows[i], associated.of(rows[i].id), plain.span());
    if (!size.ok()) return size.take_error();
    Result<void> done = read(std::string_view(reinterpret_cast<const char*>(plain.data()), *size));
    platform::wipe(plain.data(), *size);
    if (!done.ok()) return done.take_error();
  }
  return manifest.revision;
}

Result<vault::Snapshot> decrypt_records(const SecretKey& key, std::string_view vault_id,
                                        const std::vector<EncryptedRecord>& rows) {
  vault::Snapshot s;
  Result<uint64_t> revision = open_record_rows(key, vault_id, rows, [&s](std::string_view text) -> Result<void> {
    Result<codec::ReadRecord> added = codec::add_record_text(s, text);
    if (!added.ok()) return added.take_error();
    return {};
  });
  if (!revision.ok()) return revision.take_error();
  s.revision = *revision;
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  return s;
}

Result<vault::Snapshot> decrypt_records(const SecretKey& key, std::string_view vault_id,
                                        const std::vector<EncryptedRecord>& rows, KeptEncodings& kept) {
  vault::Snapshot s;
  Result<uint64_t> revision = open_record_rows(key, vault_id, rows, [&](std::string_view text) -> Result<void> {
    Result<codec::ReadRecord> added = codec::add_record_text(s, text);
    if (!added.ok()) return added.take_error();
    kept.append(added->slot, text, added->id);
    return {};
  });
  if (!revision.ok()) return revision.take_error();
  s.revision = *revision;
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  return s;
}

}  // namespace tarnu::store
