#include "store/record_codec.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "json/writer.hpp"
#include "platform/beside.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/random.hpp"
#include "platform/secret.hpp"
#include "store/manifest.hpp"
#include "store/stored_kinds.hpp"
#include "vault/validation.hpp"

namespace tarnu::store {
namespace {

using namespace codec;

constexpr const char* kOverLimitOnWrite = "记录容量超过限制，未修改数据库";
// A kept text about to be sealed for a record other than the one it was
// made from: the kept vault is out of step with its texts, and the save
// stops before it could write one record's text in another's place.
constexpr const char* kTextOfAnotherRecord = "加密失败";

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

// What a save may reuse: the kept vault and the plaintext of each of its
// records, slot by slot in the kept lists' order.
struct KeptRecords {
  const vault::Snapshot& snapshot;
  const KeptEncodings& encodings;
};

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

  // Seals what was written to record_text() as the next record of `slot`
  // (of id tag `id`), under a fresh storage id and nonce.
  Result<void> seal_record(size_t slot, KeptEncodings::IdTag id) {
    ++encoded_;
    encodings_.append(slot, plain_.text(), id);
    plain_.wipe_used();
    note_reused(slot, kNotReused);
    return seal_kept();
  }

  // Seals `plaintext`, the encoding of the kept record at `kept_place` of
  // `slot` (of id tag `id`), as the next record of `slot`, under a fresh
  // storage id and nonce.
  Result<void> reseal_record(size_t slot, std::string_view plaintext, size_t kept_place, KeptEncodings::IdTag id) {
    encodings_.append(slot, plaintext, id);
    note_reused(slot, static_cast<uint32_t>(kept_place));
    return seal_kept();
  }

  Result<void> seal_manifest(uint64_t revision) {
    const std::vector<platform::Sha256Hex> hashes = row_digests(rows_);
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
        // The text must be this record's own: a kept list out of step
        // with its texts would otherwise seal another record's text here,
        // and the equality above, of the kept record and this one, cannot
        // see that.
        const KeptEncodings::IdTag id = id_tag(object);
        if (reuse->encodings.id_tag(slot, *at) != id) return fail(kTextOfAnotherRecord);
        Result<void> sealed = encoder.reseal_record(slot, reuse->encodings.at(slot, *at), *at, id);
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
    if (Result<void> sealed = encoder.seal_record(slot, id_tag(object)); !sealed.ok()) return sealed;
  }
  return {};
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
      done = encoder.reseal_record(kOpaqueSlot, reuse->encodings.at(kOpaqueSlot, i), i, KeptEncodings::kNoId);
      continue;
    }
    {
      json::CompactWriter w(encoder.record_text());
      w.value(record);
    }
    done = encoder.seal_record(kOpaqueSlot, KeptEncodings::kNoId);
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

}  // namespace tarnu::store
