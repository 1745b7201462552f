#include "store/record_codec.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/beside.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/random.hpp"
#include "platform/secret.hpp"
#include "platform/sha256.hpp"
#include "store/cloud_session_form.hpp"
#include "vault/collections.hpp"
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

// One stored kind: the name its rows carry in "kind", the Snapshot member
// that holds its objects (a list, or at most one), and the type of each
// object, which says how its `data` is read and written (the record's key
// table; any JSON value for a finance record).
template <class T, class Member>
struct StoredKind {
  using type = T;
  using data_kind = std::conditional_t<std::is_same_v<T, json::Value>, json::AnyValue, json::RecordOf<T>>;
  std::string_view name;
  Member vault::Snapshot::*member;
  const char* repeated;  // held at most once: the refusal of a second row
};

// The refusal of a second row of a collection held at most once; none for
// a list. A collection held once without a refusal here does not build.
template <class T>
constexpr const char* second_row_refusal(std::vector<T> vault::Snapshot::*) {
  return nullptr;
}
constexpr const char* second_row_refusal(std::optional<ai::AiConfig> vault::Snapshot::*) { return kSecondAiConfig; }
constexpr const char* second_row_refusal(std::optional<domain::CloudSession> vault::Snapshot::*) {
  return kSecondCloudSession;
}

template <class C>
constexpr auto stored_kind(const C& collection) {
  using Member = typename C::member_type;
  return StoredKind<typename C::record_type, Member>{collection.kind, collection.member,
                                                     second_row_refusal(collection.member)};
}

// Every kind, in the order a save writes them: the vault's collections
// but the last, the records kept as read (opaque records, written after
// the kinds). A stored kind missing here is kept as an opaque record.
constexpr size_t kKindCount = vault::kCollectionCount - 1;

template <size_t... I>
constexpr auto stored_kinds(std::index_sequence<I...>) {
  return std::make_tuple(stored_kind(std::get<I>(vault::kCollections))...);
}
constexpr auto kStoredKinds = stored_kinds(std::make_index_sequence<kKindCount>{});
static_assert(std::get<kKindCount>(vault::kCollections).kind.empty(), "the opaque records come after every kind");

constexpr std::array<std::string_view, kKindCount> kKindNames = std::apply(
    [](const auto&... kind) { return std::array<std::string_view, kKindCount>{kind.name...}; }, kStoredKinds);

// The kind's place in the table, or none for a name it does not hold.
std::optional<size_t> kind_index(std::string_view name) {
  const auto known = std::find(kKindNames.begin(), kKindNames.end(), name);
  if (known == kKindNames.end()) return std::nullopt;
  return static_cast<size_t>(known - kKindNames.begin());
}

// Calls `visit` with the table's row at `index` (below kKindCount).
template <class Visit>
void with_kind(size_t index, Visit&& visit) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I == index ? (visit(std::get<I>(kStoredKinds)), true) : false) || ...);
  }
  (std::make_index_sequence<kKindCount>{});
}

// Calls `visit` with every row, in the table's order.
template <class Visit>
void for_each_kind(Visit&& visit) {
  std::apply([&](const auto&... kind) { (visit(kind), ...); }, kStoredKinds);
}

// The objects one member holds, as a list of none, one or many.
template <class T>
std::span<const T> held(const std::vector<T>& list) {
  return list;
}
template <class T>
std::span<const T> held(const std::optional<T>& one) {
  return one ? std::span<const T>(&*one, 1) : std::span<const T>();
}

// Puts one read object into its member.
template <class T>
Result<void> place(std::vector<T>& list, T&& object, const char*) {
  list.push_back(std::move(object));
  return {};
}
template <class T>
Result<void> place(std::optional<T>& one, T&& object, const char* repeated) {
  if (one) return fail(repeated);
  one = std::move(object);
  return {};
}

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

// The digest of every row (SHA-256 of nonce and ciphertext, as hex digits)
// that `row(i)` gives for i below `count`, in that order. A large vault's
// rows are hashed in shares on threads beside the calling one, since
// hashing allocates nothing and the shares never wait on each other; a
// share whose thread cannot be started is hashed here.
template <class Row>
std::vector<platform::Sha256Hex> hash_rows(size_t count, const Row& row) {
  constexpr size_t kRowsPerShare = 4096;
  constexpr size_t kMostShares = 4;
  std::vector<platform::Sha256Hex> hashes(count);
  const auto hash_share = [&](size_t first, size_t last) {
    platform::Sha256 hasher;
    for (size_t i = first; i < last; ++i) {
      const EncryptedRecord& r = row(i);
      hashes[i] = hasher.hex_digits(r.nonce, r.ciphertext);
    }
  };
  const size_t shares = std::clamp<size_t>(count / kRowsPerShare, 1, kMostShares);
  std::vector<std::jthread> beside;
  for (size_t s = 1; s < shares; ++s) {
    const size_t first = count * s / shares;
    const size_t last = count * (s + 1) / shares;
    try {
      beside.emplace_back(hash_share, first, last);
    } catch (const std::system_error&) {
      hash_share(first, last);
    }
  }
  hash_share(0, count / shares);
  return hashes;  // the threads are joined as `beside` goes
}

// The slot of the opaque records among the encodings, after every kind's.
constexpr size_t kOpaqueSlot = kKindCount;

// What a save may reuse: the kept vault and the plaintext of each of its
// records, slot by slot in the kept lists' order.
struct KeptRecords {
  const vault::Snapshot& snapshot;
  const KeptEncodings& encodings;
};

// Byte-wise order of texts, a prefix first.
bool text_less(std::string_view a, std::string_view b) { return a < b; }

// The manifest's order of its pairs: ascending storage id, then digest,
// byte by byte.
bool pair_before(std::string_view id_a, std::string_view digest_a, std::string_view id_b,
                 std::string_view digest_b) {
  if (const int c = id_a.compare(id_b); c != 0) return c < 0;
  return text_less(digest_a, digest_b);
}

std::string_view digest_text(const platform::Sha256Hex& digest) {
  return std::string_view(digest.data(), digest.size());
}

// The places of the rows in the manifest's order (pair_before). The sort
// moves views of the ids, so that a comparison reads the two ids and
// nothing else.
std::vector<uint32_t> manifest_order(const std::vector<EncryptedRecord>& rows,
                                     std::span<const platform::Sha256Hex> digests) {
  struct Key {
    std::string_view id;
    uint32_t place;
  };
  std::vector<Key> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys[i] = Key{rows[i].id, static_cast<uint32_t>(i)};
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    return pair_before(a.id, digest_text(digests[a.place]), b.id, digest_text(digests[b.place]));
  });
  std::vector<uint32_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].place;
  return order;
}

// The manifest's pairs written straight from the rows and their digests,
// in `order`, so that no pair's texts are copied.
struct ListingPairs {
  std::span<const EncryptedRecord> rows;
  std::span<const platform::Sha256Hex> digests;
  std::span<const uint32_t> order;
};

// `recordHashes` with the shape of a ListOf<HashPair>, for writing only.
struct ListingPairsKind {
  using type = ListingPairs;
  template <class W>
  static void write(W& w, const type& v) {
    w.begin_array();
    for (const uint32_t i : v.order) {
      w.element();
      HashPair::write_pair(w, v.rows[i].id, digest_text(v.digests[i]));
    }
    w.end_array();
  }
};

// The Manifest's keys with `recordHashes` read or written by `PairsKind`
// in place of a list of pairs, so that no list of their texts is built.
template <class PairsKind>
struct ManifestView {
  uint64_t revision = 0;
  typename PairsKind::type pairs;
};

template <class PairsKind>
constexpr auto json_record_of(json::RecordTag<ManifestView<PairsKind>>) {
  using namespace json;
  using View = ManifestView<PairsKind>;
  return record<View>("Manifest", key<U64>("revision", &View::revision),
                      key<PairsKind>("recordHashes", &View::pairs));
}

// The Manifest's keys, written from a save's rows.
using ManifestListing = ManifestView<ListingPairsKind>;

// Encodes rows one by one into `rows`, keeping the running ciphertext size.
// Each plaintext is written into the one buffer and wiped there once
// sealed; a copy of every record's stays in `encodings` for the next save.
class RowEncoder {
 public:
  RowEncoder(const SecretKey& key, std::string_view vault_id, size_t rows)
      : key_(key), vault_id_(vault_id), random_(rows) {
    rows_.reserve(rows);
  }

  // The buffer the next record is written into.
  std::string& record_text() { return plain_.text(); }

  // Seals what was written to record_text() as the next record of `slot`,
  // under a fresh storage id and nonce.
  Result<void> seal_record(size_t slot) {
    ++encoded_;
    encodings_.append(slot, plain_.text());
    plain_.wipe_used();
    note_reused(slot, kNotReused);
    return seal_kept();
  }

  // Seals `plaintext`, the encoding of the kept record at `kept_place` of
  // `slot`, as the next record of `slot`, under a fresh storage id and nonce.
  Result<void> reseal_record(size_t slot, std::string_view plaintext, size_t kept_place) {
    encodings_.append(slot, plaintext);
    note_reused(slot, static_cast<uint32_t>(kept_place));
    return seal_kept();
  }

  Result<void> seal_manifest(uint64_t revision) {
    const std::vector<platform::Sha256Hex> hashes =
        hash_rows(rows_.size(), [this](size_t i) -> const EncryptedRecord& { return rows_[i]; });
    const std::vector<uint32_t> order = manifest_order(rows_, hashes);
    {
      json::CompactWriter w(plain_.text());
      json::RecordOf<ManifestListing>::write(w, ManifestListing{revision, ListingPairs{rows_, hashes, order}});
    }
    Result<void> sealed = seal(std::string(kManifestId), random_.next_nonce(), plain_.bytes());
    plain_.wipe_used();
    return sealed;
  }

  std::vector<EncryptedRecord> take_rows() { return std::move(rows_); }
  KeptEncodings take_encodings() { return std::move(encodings_); }
  ReusedPlaces take_reused() { return std::move(reused_); }
  size_t encoded() const { return encoded_; }

 private:
  void note_reused(size_t slot, uint32_t kept_place) {
    if (reused_.size() <= slot) reused_.resize(slot + 1);
    reused_[slot].push_back(kept_place);
  }

  Result<void> seal_kept() {
    std::string id = random_.next_storage_id();
    return seal(std::move(id), random_.next_nonce(), bytes_of(encodings_.last()));
  }

  Result<void> seal(std::string storage_id, std::span<const uint8_t, kNonceBytes> nonce,
                    std::span<const uint8_t> plaintext) {
    const std::string associated = record_associated_data(vault_id_, storage_id);
    Result<EncryptedRecord> row =
        encrypt_record_with_nonce(key_, std::move(storage_id), plaintext, bytes_of(associated), nonce);
    if (!row.ok()) return row.take_error();
    ciphertext_bytes_ += row->ciphertext.size();
    if (ciphertext_bytes_ > kMaxCiphertextBytes) return fail(kOverLimitOnWrite);
    rows_.push_back(std::move(row).value());
    return {};
  }

  const SecretKey& key_;
  std::string_view vault_id_;
  RowRandomness random_;
  KeptEncodings encodings_;
  PlaintextBuffer plain_;
  std::vector<EncryptedRecord> rows_;
  ReusedPlaces reused_;
  size_t ciphertext_bytes_ = 0;
  size_t encoded_ = 0;
};

template <class T>
concept HasId = requires(const T& object) {
  { object.id } -> std::convertible_to<std::string_view>;
};

// The kept record of the same id as a record being saved (for a kind
// without ids, the one at the same place): first the one at the same
// place, then any, through a hash table by id (the keyed one: the ids come
// from outside) made at the first miss. The kept vault is in read order,
// and a page that saved last sends its own order, so the table is the
// common case. Where the kept list holds an id twice, the first matches.
template <class T>
class KeptMatch {
 public:
  explicit KeptMatch(std::span<const T> kept) : kept_(kept) {}

  std::optional<size_t> find(size_t place, const T& object) {
    if constexpr (HasId<T>) {
      if (place < kept_.size() && kept_[place].id == object.id) return place;
      if (by_id_.empty() && !kept_.empty()) {
        by_id_.reserve(kept_.size());
        for (size_t i = 0; i < kept_.size(); ++i) by_id_.try_emplace(kept_[i].id, i);
      }
      const size_t* at = by_id_.find(object.id);
      if (at == nullptr) return std::nullopt;
      return *at;
    } else {
      if (place < kept_.size()) return place;
      return std::nullopt;
    }
  }

 private:
  std::span<const T> kept_;
  platform::FlatIdMap<size_t> by_id_;
};

// The place of the kept record whose encoding `object` can reuse: one of
// its id (for a kind without ids, of its place) and equal to it; none when
// it must be encoded.
template <class T>
std::optional<size_t> kept_equal(KeptMatch<T>& match, std::span<const T> kept, size_t place, const T& object) {
  std::optional<size_t> at = match.find(place, object);
  if (!at || !(kept[*at] == object)) return std::nullopt;
  return at;
}

// Writes {"kind":K,"data":…} for every object of one kind, or reuses the
// kept text of an unchanged one.
template <class Kind>
Result<void> encode_kind(RowEncoder& encoder, size_t slot, const Kind& kind, const vault::Snapshot& s,
                         const KeptRecords* reuse) {
  using T = typename Kind::type;
  std::span<const T> kept;
  // Kept texts serve only when there is one for every kept record.
  if (reuse != nullptr && reuse->encodings.count(slot) == held(reuse->snapshot.*kind.member).size()) {
    kept = held(reuse->snapshot.*kind.member);
  }
  KeptMatch<T> match(kept);
  size_t place = 0;
  for (const T& object : held(s.*kind.member)) {
    if (!kept.empty()) {
      if (std::optional<size_t> at = kept_equal(match, kept, place, object)) {
        Result<void> sealed = encoder.reseal_record(slot, reuse->encodings.at(slot, *at), *at);
        if (!sealed.ok()) return sealed;
        ++place;
        continue;
      }
    }
    ++place;
    {
      json::CompactWriter w(encoder.record_text());
      w.begin_object();
      w.key("kind");
      w.string(kind.name);
      w.key("data");
      Kind::data_kind::write(w, object);
      w.end_object();
    }
    if (Result<void> sealed = encoder.seal_record(slot); !sealed.ok()) return sealed;
  }
  return {};
}

size_t row_count(const vault::Snapshot& s) {
  size_t rows = s.opaque_records.size() + 1;  // and the manifest
  for_each_kind([&](const auto& kind) { rows += held(s.*kind.member).size(); });
  return rows;
}

// The record read straight from its text into its member, for the shape
// every save writes: an object whose first member is a known `kind` and
// whose second is `data`, no member repeated. Anything else answers none
// and leaves the snapshot as it was, and the caller judges the text on its
// value tree, whose verdict alone counts (a repeated key there keeps its
// last value, which a reader on the text would refuse).
std::optional<Result<size_t>> add_record_as_written(vault::Snapshot& s, std::string_view text) {
  json::Reader r(text);
  std::string key;
  if (r.peek() != '{' || !r.begin_object().ok()) return std::nullopt;
  Result<bool> more = r.next_key(key);
  if (!more.ok() || !*more || key != "kind" || !r.object_colon().ok()) return std::nullopt;
  std::string kind_name;
  if (!r.read_string(kind_name).ok()) return std::nullopt;
  const std::optional<size_t> index = kind_index(kind_name);
  if (!index) return std::nullopt;
  more = r.next_key(key);
  if (!more.ok() || !*more || key != "data" || !r.object_colon().ok()) return std::nullopt;
  // The rest of the object: members other than the two, skipped, and its end.
  const auto ends_plainly = [&r, &key] {
    for (;;) {
      Result<bool> next = r.next_key(key);
      if (!next.ok()) return false;
      if (!*next) break;
      if (key == "kind" || key == "data" || !r.object_colon().ok() || !r.skip_value().ok()) return false;
    }
    return r.end_object().ok() && r.expect_end().ok();
  };
  std::optional<Result<size_t>> added;
  with_kind(*index, [&](const auto& kind) {
    using Kind = std::remove_cvref_t<decltype(kind)>;
    Result<typename Kind::type> data = json::read_kind<typename Kind::data_kind>(r);
    if (!data.ok() || !ends_plainly()) return;
    Result<void> placed = place(s.*kind.member, std::move(data).value(), kind.repeated);
    added = placed.ok() ? Result<size_t>(*index) : Result<size_t>(placed.take_error());
  });
  return added;
}

// One record's plaintext read into its snapshot member, or into the opaque
// records for a kind this version does not know. Answers the slot it went to.
Result<size_t> add_record_text(vault::Snapshot& s, std::string_view text) {
  if (std::optional<Result<size_t>> fast = add_record_as_written(s, text)) return std::move(*fast);
  json::Value value;
  {
    json::Reader reader(text);
    Result<json::Value> read = reader.read_value();
    if (!read.ok() || !reader.expect_end().ok()) return fail(kBrokenStructure);
    value = std::move(read).value();
  }
  json::Object* object = value.is_object() ? &value.as_object() : nullptr;
  const json::Value* kind_value = object != nullptr ? object->find("kind") : nullptr;
  if (kind_value == nullptr || !kind_value->is_string()) return fail(kNoKind);
  const std::optional<size_t> index = kind_index(kind_value->as_string());
  if (!index) {
    s.opaque_records.push_back(std::move(value));
    return kOpaqueSlot;
  }
  json::Value* data = object->find("data");
  if (data == nullptr) return fail(kBrokenStructure);
  Result<size_t> added = fail(kBrokenStructure);
  with_kind(*index, [&](const auto& kind) {
    using Kind = std::remove_cvref_t<decltype(kind)>;
    Result<typename Kind::type> read = json::kind_from_value<typename Kind::data_kind>(std::move(*data));
    if (!read.ok()) return;
    Result<void> placed = place(s.*kind.member, std::move(read).value(), kind.repeated);
    added = placed.ok() ? Result<size_t>(*index) : Result<size_t>(placed.take_error());
  });
  return added;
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
        out.matches = pair.storage_id == out.rows[out.count]->id &&
                      pair.digest == std::string_view(digest.data(), digest.size());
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
  auto by_id = [&rows](uint32_t a, uint32_t b) { return text_less(rows[a].id, rows[b].id); };
  if (!std::is_sorted(order.begin(), order.end(), by_id)) std::sort(order.begin(), order.end(), by_id);
  return order;
}

}  // namespace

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
    return pair_before(a.storage_id, a.digest, b.storage_id, b.digest);
  });
}

namespace {

// Every row of `s` through `encoder`: the records in kind order, the opaque
// records, the manifest. With `reuse`, a record equal to the kept one of
// its id is not encoded again: its kept text is sealed afresh.
Result<void> encode_snapshot(RowEncoder& encoder, const vault::Snapshot& s, const KeptRecords* reuse) {
  Result<void> done;
  size_t slot = 0;
  for_each_kind([&](const auto& kind) {
    if (done.ok()) done = encode_kind(encoder, slot, kind, s, reuse);
    ++slot;
  });
  // Opaque records are written whole, as the values they were read as.
  const bool kept_opaque =
      reuse != nullptr && reuse->encodings.count(kOpaqueSlot) == reuse->snapshot.opaque_records.size();
  for (size_t i = 0; done.ok() && i < s.opaque_records.size(); ++i) {
    const json::Value& record = s.opaque_records[i];
    if (kept_opaque && i < reuse->snapshot.opaque_records.size() && reuse->snapshot.opaque_records[i] == record) {
      done = encoder.reseal_record(kOpaqueSlot, reuse->encodings.at(kOpaqueSlot, i), i);
      continue;
    }
    {
      json::CompactWriter w(encoder.record_text());
      w.value(record);
    }
    done = encoder.seal_record(kOpaqueSlot);
  }
  if (done.ok()) done = encoder.seal_manifest(s.revision);
  return done;
}

Result<size_t> rows_to_write(const vault::Snapshot& s) {
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  const size_t rows = row_count(s);
  if (rows > kMaxRows) return fail(kOverLimitOnWrite);
  return rows;
}

// rows_to_write's answer, with `encode(rows)` run while the snapshot is
// validated on a thread beside it: a refusal of the validation is the
// answer whatever the encoding made, and what it made stays in memory only.
// A snapshot already valid is only encoded.
template <class Encode>
Result<void> encode_while_validating(const vault::Snapshot& s, SaveCheck check, Encode&& encode) {
  const size_t rows = row_count(s);
  Result<void> valid;
  Result<void> encoded;
  const auto encode_rows = [&] {
    if (rows <= kMaxRows) encoded = encode(rows);
  };
  if (check == SaveCheck::kAlreadyValid) {
    encode_rows();
  } else {
    platform::run_beside([&] { valid = vault::validate_snapshot(s); }, encode_rows);
  }
  if (!valid.ok()) return valid;
  if (rows > kMaxRows) return fail(kOverLimitOnWrite);
  return encoded;
}

}  // namespace

Result<std::vector<EncryptedRecord>> encrypt_records(const SecretKey& key, std::string_view vault_id,
                                                     const vault::Snapshot& s) {
  Result<size_t> rows = rows_to_write(s);
  if (!rows.ok()) return rows.take_error();
  RowEncoder encoder(key, vault_id, *rows);
  if (Result<void> done = encode_snapshot(encoder, s, nullptr); !done.ok()) return done.take_error();
  return encoder.take_rows();
}

Result<SavedRows> encrypt_saved_records(const SecretKey& key, std::string_view vault_id, const vault::Snapshot& s,
                                        const vault::Snapshot& kept, const KeptEncodings& kept_encodings,
                                        SaveCheck check) {
  SavedRows saved;
  const KeptRecords reuse{kept, kept_encodings};
  Result<void> done = encode_while_validating(s, check, [&](size_t rows) -> Result<void> {
    RowEncoder encoder(key, vault_id, rows);
    if (Result<void> encoded = encode_snapshot(encoder, s, &reuse); !encoded.ok()) return encoded;
    saved.encoded = encoder.encoded();
    saved.rows = encoder.take_rows();
    saved.encodings = encoder.take_encodings();
    saved.reused = encoder.take_reused();
    return {};
  });
  if (!done.ok()) return done.take_error();
  return saved;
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
  const std::vector<platform::Sha256Hex> digests =
      hash_rows(listed.size(), [&listed](size_t i) -> const EncryptedRecord& { return *listed[i]; });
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
    Result<size_t> added = add_record_text(s, text);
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
    Result<size_t> slot = add_record_text(s, text);
    if (!slot.ok()) return slot.take_error();
    kept.append(*slot, text);
    return {};
  });
  if (!revision.ok()) return revision.take_error();
  s.revision = *revision;
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  return s;
}

}  // namespace tarnu::store
