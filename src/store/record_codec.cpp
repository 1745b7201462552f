#include "store/record_codec.hpp"

#include <algorithm>
#include <array>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/random.hpp"
#include "platform/secret.hpp"
#include "platform/sha256.hpp"
#include "store/cloud_session_form.hpp"
#include "vault/validation.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kOverLimitOnWrite = "记录容量超过限制，未修改数据库";
constexpr const char* kOverLimit = "记录容量超过限制";
constexpr const char* kBadStorageId = "重复或无效存储 ID";
constexpr const char* kNoManifest = "完整性清单缺失，数据已损坏";
constexpr const char* kBrokenManifest = "完整性清单损坏";
constexpr const char* kManifestMismatch = "完整性校验失败：记录缺失或被篡改";
constexpr const char* kBrokenStructure = "加密记录结构损坏";
constexpr const char* kNoKind = "记录缺少类型";
constexpr const char* kSecondAiConfig = "重复模型配置";
constexpr const char* kSecondCloudSession = "重复云会话";

constexpr std::array<std::string_view, 11> kKindNames = {
    "Entity", "Relation", "Event", "Capture", "Proposal", "AiConfig", "CloudSession",
    "LedgerAccount", "Transaction", "AllocationRule", "FinanceRecord"};

constexpr size_t kIdRandomBytes = 16;
constexpr size_t kRowRandomBytes = kIdRandomBytes + kNonceBytes;

// The buffer every plaintext of one save is written into. It is reserved
// beyond the largest plaintext a save can accept, so writing never moves it
// (a moved string would leave an unwiped copy behind). An allocation this
// large is mapped on its own by the C library: its untouched pages are never
// made resident, and should a record larger than the reservation grow it
// after all, the old mapping is returned to the system, not to the heap.
class PlaintextBuffer {
 public:
  PlaintextBuffer() { text_.reserve(kMaxCiphertextBytes + (size_t{1} << 16)); }
  PlaintextBuffer(const PlaintextBuffer&) = delete;
  PlaintextBuffer& operator=(const PlaintextBuffer&) = delete;
  ~PlaintextBuffer() { wipe_used(); }

  std::string& text() { return text_; }
  std::span<const uint8_t> bytes() const { return bytes_of(text_); }
  // Zeros what the last plaintext used; the rest of the reservation has
  // either never been touched or was zeroed after an earlier plaintext.
  void wipe_used() {
    platform::wipe(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

// Storage ids and nonces for every row of one save, drawn in one block.
class RowRandomness {
 public:
  explicit RowRandomness(size_t rows) : block_(rows * kRowRandomBytes) { platform::random_block(block_); }
  std::string next_storage_id() {
    std::span<const uint8_t, kIdRandomBytes> bytes(block_.data() + offset_, kIdRandomBytes);
    offset_ += kIdRandomBytes;
    return platform::format_uuid_v4(bytes);
  }
  std::span<const uint8_t, kNonceBytes> next_nonce() {
    std::span<const uint8_t, kNonceBytes> bytes(block_.data() + offset_, kNonceBytes);
    offset_ += kNonceBytes;
    return bytes;
  }

 private:
  std::vector<uint8_t> block_;
  size_t offset_ = 0;
};

// Encodes rows one by one into `rows`, keeping the running ciphertext size.
class RowEncoder {
 public:
  RowEncoder(const SecretKey& key, std::string_view vault_id, size_t rows)
      : key_(key), vault_id_(vault_id), random_(rows) {
    rows_.reserve(rows);
  }

  PlaintextBuffer& plaintext() { return plain_; }

  // Encrypts the buffer's plaintext under `storage_id` and wipes it.
  Result<void> seal(std::string storage_id, std::span<const uint8_t, kNonceBytes> nonce) {
    const std::string associated = record_associated_data(vault_id_, storage_id);
    Result<EncryptedRecord> row =
        encrypt_record_with_nonce(key_, std::move(storage_id), plain_.bytes(), bytes_of(associated), nonce);
    plain_.wipe_used();
    if (!row.ok()) return row.take_error();
    ciphertext_bytes_ += row->ciphertext.size();
    if (ciphertext_bytes_ > kMaxCiphertextBytes) return fail(kOverLimitOnWrite);
    rows_.push_back(std::move(row).value());
    return {};
  }

  Result<void> seal_record() {
    std::string id = random_.next_storage_id();
    return seal(std::move(id), random_.next_nonce());
  }

  Result<void> seal_manifest(uint64_t revision) {
    Manifest manifest;
    manifest.revision = revision;
    manifest.record_hashes.reserve(rows_.size());
    platform::Sha256 hasher;
    for (const EncryptedRecord& row : rows_) {
      const platform::Sha256Hex digest = hasher.hex_digits(row.nonce, row.ciphertext);
      manifest.record_hashes.push_back({row.id, std::string(digest.data(), digest.size())});
    }
    order_record_hashes(manifest.record_hashes);
    write_manifest_json(plain_.text(), manifest);
    return seal(std::string(kManifestId), random_.next_nonce());
  }

  std::vector<EncryptedRecord> take_rows() { return std::move(rows_); }

 private:
  const SecretKey& key_;
  std::string_view vault_id_;
  RowRandomness random_;
  PlaintextBuffer plain_;
  std::vector<EncryptedRecord> rows_;
  size_t ciphertext_bytes_ = 0;
};

// Writes {"kind":K,"data":…} for every object of one collection.
template <class T, class WriteData>
Result<void> encode_all(RowEncoder& encoder, RecordKind kind, const std::vector<T>& objects, WriteData write_data) {
  for (const T& object : objects) {
    {
      json::CompactWriter w(encoder.plaintext().text());
      w.begin_object();
      w.key("kind");
      w.string(record_kind_name(kind));
      w.key("data");
      write_data(w, object);
      w.end_object();
    }
    if (Result<void> sealed = encoder.seal_record(); !sealed.ok()) return sealed;
  }
  return {};
}

template <class T>
std::vector<T> optional_as_list(const std::optional<T>& value) {
  return value ? std::vector<T>{*value} : std::vector<T>{};
}

size_t row_count(const vault::Snapshot& s) {
  return s.entities.size() + s.relations.size() + s.events.size() + s.captures.size() + s.proposals.size() +
         (s.ai_config ? 1 : 0) + (s.cloud_session ? 1 : 0) + s.ledger_accounts.size() + s.transactions.size() +
         s.allocation_rules.size() + s.finance_records.size() + s.opaque_records.size() + 1;
}

// Byte-wise order of texts, a prefix first.
bool text_less(std::string_view a, std::string_view b) { return a < b; }

template <class T>
Result<Record> make_record(RecordKind kind, Result<T> read) {
  if (!read.ok()) return read.take_error();
  return Record{kind, std::move(read).value()};
}

template <class T>
std::optional<Record> take_read(RecordKind kind, Result<T> read) {
  if (!read.ok()) return std::nullopt;
  return Record{kind, std::move(read).value()};
}

// The record read straight from its text, for the shape every save writes:
// an object whose first member is a known `kind` and whose second is
// `data`, no member repeated. Anything else answers none, and the caller
// judges the text on its value tree, whose verdict alone counts (a
// repeated key there keeps its last value, which a reader on the text
// would refuse).
std::optional<Record> read_record_as_written(std::string_view text) {
  json::Reader r(text);
  std::string key;
  if (r.peek() != '{' || !r.begin_object().ok()) return std::nullopt;
  Result<bool> more = r.next_key(key);
  if (!more.ok() || !*more || key != "kind" || !r.object_colon().ok()) return std::nullopt;
  std::string kind_name;
  if (!r.read_string(kind_name).ok()) return std::nullopt;
  const auto known = std::find(kKindNames.begin(), kKindNames.end(), kind_name);
  if (known == kKindNames.end()) return std::nullopt;
  const auto kind = static_cast<RecordKind>(known - kKindNames.begin());
  more = r.next_key(key);
  if (!more.ok() || !*more || key != "data" || !r.object_colon().ok()) return std::nullopt;
  std::optional<Record> record;
  switch (kind) {
    case RecordKind::Entity: record = take_read(kind, domain::read_entity_json(r)); break;
    case RecordKind::Relation: record = take_read(kind, domain::read_relation_json(r)); break;
    case RecordKind::Event: record = take_read(kind, domain::read_event_json(r)); break;
    case RecordKind::Capture: record = take_read(kind, capture::read_capture_json(r)); break;
    case RecordKind::Proposal: record = take_read(kind, capture::read_proposal_record_json(r)); break;
    case RecordKind::AiConfig: record = take_read(kind, ai::read_ai_config_json(r)); break;
    case RecordKind::CloudSession: record = take_read(kind, json::read_record<domain::CloudSession>(r)); break;
    case RecordKind::LedgerAccount: record = take_read(kind, ledger::read_account_json(r)); break;
    case RecordKind::Transaction: record = take_read(kind, ledger::read_transaction_json(r)); break;
    case RecordKind::AllocationRule: record = take_read(kind, ledger::read_allocation_json(r)); break;
    case RecordKind::FinanceRecord: record = take_read(kind, r.read_value()); break;
  }
  if (!record) return std::nullopt;
  for (;;) {
    more = r.next_key(key);
    if (!more.ok()) return std::nullopt;
    if (!*more) break;
    if (key == "kind" || key == "data" || !r.object_colon().ok() || !r.skip_value().ok()) return std::nullopt;
  }
  if (!r.end_object().ok() || !r.expect_end().ok()) return std::nullopt;
  return record;
}

Result<void> append_record(vault::Snapshot& s, Record&& record) {
  auto& data = record.data;
  switch (record.kind) {
    case RecordKind::Entity: s.entities.push_back(std::get<domain::Entity>(std::move(data))); break;
    case RecordKind::Relation: s.relations.push_back(std::get<domain::Relation>(std::move(data))); break;
    case RecordKind::Event: s.events.push_back(std::get<domain::Event>(std::move(data))); break;
    case RecordKind::Capture: s.captures.push_back(std::get<capture::Capture>(std::move(data))); break;
    case RecordKind::Proposal: s.proposals.push_back(std::get<capture::ProposalRecord>(std::move(data))); break;
    case RecordKind::AiConfig:
      if (s.ai_config) return fail(kSecondAiConfig);
      s.ai_config = std::get<ai::AiConfig>(std::move(data));
      break;
    case RecordKind::CloudSession:
      if (s.cloud_session) return fail(kSecondCloudSession);
      s.cloud_session = std::get<domain::CloudSession>(std::move(data));
      break;
    case RecordKind::LedgerAccount: s.ledger_accounts.push_back(std::get<ledger::Account>(std::move(data))); break;
    case RecordKind::Transaction: s.transactions.push_back(std::get<ledger::Transaction>(std::move(data))); break;
    case RecordKind::AllocationRule: s.allocation_rules.push_back(std::get<ledger::Allocation>(std::move(data))); break;
    case RecordKind::FinanceRecord: s.finance_records.push_back(std::get<json::Value>(std::move(data))); break;
  }
  return {};
}

// One record's plaintext read into its snapshot member, or into the opaque
// records for a kind this version does not know.
Result<void> add_record_text(vault::Snapshot& s, std::string_view text) {
  if (std::optional<Record> fast = read_record_as_written(text)) return append_record(s, std::move(*fast));
  json::Value value;
  {
    json::Reader reader(text);
    Result<json::Value> read = reader.read_value();
    if (!read.ok() || !reader.expect_end().ok()) return fail(kBrokenStructure);
    value = std::move(read).value();
  }
  const json::Value* kind = value.is_object() ? value.as_object().find("kind") : nullptr;
  if (kind == nullptr || !kind->is_string()) return fail(kNoKind);
  if (!is_known_record_kind(kind->as_string())) {
    s.opaque_records.push_back(std::move(value));
    return {};
  }
  Result<Record> record = record_from_json_value(std::move(value));
  if (!record.ok()) return fail(kBrokenStructure);
  return append_record(s, std::move(record).value());
}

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
  platform::Sha256* hasher = nullptr;
  size_t count = 0;     // pairs read
  bool matches = true;  // every pair read so far is its row's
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
        const EncryptedRecord& row = *out.rows[out.count];
        const platform::Sha256Hex digest = out.hasher->hex_digits(row.nonce, row.ciphertext);
        out.matches = pair.storage_id == row.id && pair.digest == std::string_view(digest.data(), digest.size());
      } else {
        out.matches = false;
      }
      ++out.count;
    }
    return r.end_array();
  }
};

// The Manifest's keys, read to check the rows against it.
struct ManifestCheck {
  uint64_t revision = 0;
  ListedPairs pairs;
};

constexpr auto json_record_of(json::RecordTag<ManifestCheck>) {
  using namespace json;
  return record<ManifestCheck>("Manifest",
      key<U64>("revision", &ManifestCheck::revision),
      key<ListedPairsKind>("recordHashes", &ManifestCheck::pairs));
}

// The rows' positions in ascending storage-id order, byte by byte. Rows
// read from the database arrive in that order, which is tested first.
std::vector<uint32_t> rows_by_storage_id(const std::vector<EncryptedRecord>& rows) {
  std::vector<uint32_t> order(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) order[i] = static_cast<uint32_t>(i);
  auto by_id = [&rows](uint32_t a, uint32_t b) { return text_less(rows[a].id, rows[b].id); };
  if (!std::is_sorted(order.begin(), order.end(), by_id)) std::sort(order.begin(), order.end(), by_id);
  return order;
}

}  // namespace

std::string_view record_kind_name(RecordKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

bool is_known_record_kind(std::string_view kind) {
  return std::find(kKindNames.begin(), kKindNames.end(), kind) != kKindNames.end();
}

Result<Record> record_from_json_value(json::Value&& value) {
  if (!value.is_object()) return fail("invalid type: " + json::found_text(value) + ", expected struct Record");
  json::Object& object = value.as_object();
  const json::Value* kind_value = object.find("kind");
  if (kind_value == nullptr) return fail(json::missing_field_message("kind"));
  if (!kind_value->is_string()) return fail("invalid type: " + json::found_text(*kind_value) + ", expected a string");
  const auto known = std::find(kKindNames.begin(), kKindNames.end(), kind_value->as_string());
  if (known == kKindNames.end()) {
    return fail(json::unknown_variant_message(kind_value->as_string(), kKindNames));
  }
  const auto kind = static_cast<RecordKind>(known - kKindNames.begin());
  json::Value* data = object.find("data");
  if (data == nullptr) return fail(json::missing_field_message("data"));
  json::Value taken = std::move(*data);
  switch (kind) {
    case RecordKind::Entity: return make_record(kind, domain::entity_from_value(std::move(taken)));
    case RecordKind::Relation: return make_record(kind, domain::relation_from_value(std::move(taken)));
    case RecordKind::Event: return make_record(kind, domain::event_from_value(std::move(taken)));
    case RecordKind::Capture: return make_record(kind, capture::capture_from_value(std::move(taken)));
    case RecordKind::Proposal: return make_record(kind, capture::proposal_record_from_value(std::move(taken)));
    case RecordKind::AiConfig: return make_record(kind, ai::ai_config_from_value(std::move(taken)));
    case RecordKind::CloudSession: return make_record(kind, cloud_session_from_value(std::move(taken)));
    case RecordKind::LedgerAccount: return make_record(kind, ledger::account_from_value(std::move(taken)));
    case RecordKind::Transaction: return make_record(kind, ledger::transaction_from_value(std::move(taken)));
    case RecordKind::AllocationRule: return make_record(kind, ledger::allocation_from_value(std::move(taken)));
    case RecordKind::FinanceRecord: return Record{kind, std::move(taken)};
  }
  return fail(kBrokenStructure);
}

std::string record_associated_data(std::string_view vault_id, std::string_view storage_id) {
  std::string ad;
  ad.reserve(kRecordLabel.size() + vault_id.size() + 1 + storage_id.size());
  ad.append(kRecordLabel);
  ad.append(vault_id);
  ad.push_back(':');
  ad.append(storage_id);
  return ad;
}

std::string record_digest(const EncryptedRecord& row) { return platform::sha256_hex(row.nonce, row.ciphertext); }

void order_record_hashes(std::vector<RecordHash>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const RecordHash& a, const RecordHash& b) {
    if (a.storage_id != b.storage_id) return text_less(a.storage_id, b.storage_id);
    return text_less(a.digest, b.digest);
  });
}

Result<std::vector<EncryptedRecord>> encrypt_records(const SecretKey& key, std::string_view vault_id,
                                                     const vault::Snapshot& s) {
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  const size_t rows = row_count(s);
  if (rows > kMaxRows) return fail(kOverLimitOnWrite);
  RowEncoder encoder(key, vault_id, rows);
  using W = json::CompactWriter;
  Result<void> done = encode_all(encoder, RecordKind::Entity, s.entities,
                                 [](W& w, const domain::Entity& x) { domain::write_entity_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::Relation, s.relations,
                                   [](W& w, const domain::Relation& x) { domain::write_relation_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::Event, s.events,
                                   [](W& w, const domain::Event& x) { domain::write_event_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::Capture, s.captures,
                                   [](W& w, const capture::Capture& x) { capture::write_capture_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::Proposal, s.proposals, [](W& w, const capture::ProposalRecord& x) {
    capture::write_proposal_record_json(w, x);
  });
  if (done.ok()) done = encode_all(encoder, RecordKind::AiConfig, optional_as_list(s.ai_config),
                                   [](W& w, const ai::AiConfig& x) { ai::write_ai_config_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::CloudSession, optional_as_list(s.cloud_session),
                                   [](W& w, const domain::CloudSession& x) { write_cloud_session_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::LedgerAccount, s.ledger_accounts,
                                   [](W& w, const ledger::Account& x) { ledger::write_account_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::Transaction, s.transactions,
                                   [](W& w, const ledger::Transaction& x) { ledger::write_transaction_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::AllocationRule, s.allocation_rules,
                                   [](W& w, const ledger::Allocation& x) { ledger::write_allocation_json(w, x); });
  if (done.ok()) done = encode_all(encoder, RecordKind::FinanceRecord, s.finance_records,
                                   [](W& w, const json::Value& x) { w.value(x); });
  // Opaque records are written whole, as the values they were read as.
  for (size_t i = 0; done.ok() && i < s.opaque_records.size(); ++i) {
    json::CompactWriter w(encoder.plaintext().text());
    w.value(s.opaque_records[i]);
    done = encoder.seal_record();
  }
  if (done.ok()) done = encoder.seal_manifest(s.revision);
  if (!done.ok()) return done.take_error();
  return encoder.take_rows();
}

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
  platform::Sha256 hasher;
  ManifestCheck manifest;
  manifest.pairs.rows = listed;
  manifest.pairs.hasher = &hasher;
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
  Result<uint64_t> revision =
      open_record_rows(key, vault_id, rows, [&s](std::string_view text) { return add_record_text(s, text); });
  if (!revision.ok()) return revision.take_error();
  s.revision = *revision;
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  return s;
}

}  // namespace tarnu::store
