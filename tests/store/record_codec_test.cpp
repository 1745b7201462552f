// The vault as rows: the empty vault, the round trip of every kind, and
// every damaged, moved, added, removed or rolled-back row refused with its
// message; the integrity check decides before any record row is decrypted.
#include "store/record_codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

#include "json/writer.hpp"
#include "platform/sha256.hpp"
#include "store/vault_header.hpp"
#include "store/store_fixture.hpp"
#include "vault/vault_fixture.hpp"

namespace tarnu::store {
namespace {

using testing::entity;
using testing::varied_snapshot;

// The vault id that seal_rows and plain_of bind into each row's associated data, together with the
// row's storage id. A row sealed under this id does not decrypt under another, which is why the
// read with an id differing in its last digit answers kAuth.
const std::string kVault = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// The expected messages are compared whole, so rewording one in the codec fails these tests. They
// also tell the stages apart: kBadId and kNoManifest need no decryption, kAuth means the manifest
// itself would not open, and kMismatch means it opened but disagrees with the rows.
const std::string kMismatch = "完整性校验失败：记录缺失或被篡改";
const std::string kAuth = "认证失败：密码错误或数据被篡改";
const std::string kNoManifest = "完整性清单缺失，数据已损坏";
const std::string kBadId = "重复或无效存储 ID";
const std::string kStructure = "加密记录结构损坏";
const std::string kNoKind = "记录缺少类型";

// The manifest as a plain list of pairs, the reference that the save's own
// writing (straight from its rows) and the open path's check (against its
// rows as it reads) are held to.
struct PlainManifest {
  // Kept inside the sealed manifest and nowhere else among the rows, so a read takes the
  // snapshot's revision from here.
  uint64_t revision = 0;
  // One pair for each record row, in the order order_pairs gives; the manifest's own row is not
  // listed.
  std::vector<RecordHash> record_hashes;
  friend bool operator==(const PlainManifest&, const PlainManifest&) = default;
};

// The JSON layer finds this function by argument-dependent lookup through the PlainManifest tag,
// so it must stay in the same namespace as the struct.
constexpr auto json_record_of(json::RecordTag<PlainManifest>) {
  using namespace json;
  // The order of the keys here is the order they are written in, and the tests compare that text
  // byte by byte: revision first, then recordHashes, each pair as a two-element array such as
  // ["a","<digest>"].
  return record<PlainManifest>("Manifest", key<U64>("revision", &PlainManifest::revision),
                               key<ListOf<HashPair>>("recordHashes", &PlainManifest::record_hashes));
}

// Gives the compact form, without spaces, that a save's decrypted manifest row must equal exactly.
std::string manifest_text(const PlainManifest& m) {
  std::string text;
  json::CompactWriter w(text);
  json::write_record(w, m);
  return text;
}

// SHA-256 of the row's nonce, then its ciphertext, as lower-case hex.
std::string digest_of(const EncryptedRecord& row) { return platform::sha256_hex(row.nonce, row.ciphertext); }

// The manifest's order: by storage id, then digest, byte by byte (the
// strings' own order compares bytes as unsigned).
void order_pairs(std::vector<RecordHash>& pairs) {
  // The digest decides only between equal ids. seal_rows is given distinct ids throughout, so here
  // the storage id settles the order.
  std::sort(pairs.begin(), pairs.end(), [](const RecordHash& a, const RecordHash& b) {
    return a.storage_id != b.storage_id ? a.storage_id < b.storage_id : a.digest < b.digest;
  });
}

// Opens one row with associated data rebuilt from the vault id and the row's own id, so a row
// whose id was changed after sealing does not open. A failure is recorded as a test failure and
// answers the empty text, so the caller's comparison goes on without touching a result that holds
// no value.
std::string plain_of(const SecretKey& key, const EncryptedRecord& row, std::string_view vault = kVault) {
  Result<platform::SecretBytes> p = decrypt_record(key, row, bytes_of(record_associated_data(vault, row.id)));
  EXPECT_TRUE(p.ok());
  return p.ok() ? std::string(reinterpret_cast<const char*>(p->data()), p->size()) : "";
}

// Rows of the given (storage id, plaintext) pairs with a manifest that
// lists them correctly: the damage a test wants is then its only fault.
std::vector<EncryptedRecord> seal_rows(const SecretKey& key,
                                       const std::vector<std::pair<std::string, std::string>>& objects,
                                       uint64_t revision = 0) {
  // Record rows keep the order of the given objects and the manifest comes last; the tests count
  // on that when they replace rows.back() or treat rows[i] as the row of object i.
  std::vector<EncryptedRecord> rows;
  PlainManifest m{revision, {}};
  for (const auto& [id, text] : objects) {
    // The digest on the next line covers the nonce and the ciphertext, so it can be taken only
    // once the row is sealed. Sealing the same text again would give another digest.
    rows.push_back(*encrypt_record(key, id, bytes_of(text), bytes_of(record_associated_data(kVault, id))));
    m.record_hashes.push_back({id, digest_of(rows.back())});
  }
  // Sorts the pairs but not the rows: objects given as b, a, c stay rows b, a, c, while the
  // manifest lists a, b, c.
  order_pairs(m.record_hashes);
  const std::string text = manifest_text(m);
  // The manifest is sealed like any record, under the fixed id "manifest", after its list is
  // complete. It cannot list itself, since its digest would depend on its own text.
  rows.push_back(
      *encrypt_record(key, "manifest", bytes_of(text), bytes_of(record_associated_data(kVault, "manifest"))));
  return rows;
}

// Answers the empty text on success, so one table of cases can hold accepted and refused input
// side by side.
std::string error_of(const Result<vault::Snapshot>& r) { return r.ok() ? "" : r.error(); }

// With no records there is still one row, because the revision and the empty list of hashes have
// to be sealed somewhere. A vault with no rows at all is refused as lacking its manifest.
TEST(EncryptRecords, TheEmptyVaultIsOneManifestRow) {
  const SecretKey key = SecretKey::random();
  vault::Snapshot empty;
  empty.revision = 5;
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(key, kVault, empty);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().id, "manifest");
  EXPECT_EQ(plain_of(key, rows->front()), R"({"revision":5,"recordHashes":[]})");
  Result<vault::Snapshot> back = decrypt_records(key, kVault, *rows);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, empty);
}

// Storage ids are drawn anew at each save, so the order in which the database returns rows is
// unrelated to the order of the snapshot. The test reads the rows in both orders and works out
// from the ids what the second must give.
TEST(EncryptRecords, RoundTripsInRowOrderAndInStorageIdOrder) {
  const SecretKey key = SecretKey::random();
  const vault::Snapshot s = varied_snapshot();
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(key, kVault, s);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 7u);  // 3 entities, 1 relation, the cloud session, 1 opaque, the manifest
  // rfind with position 0 can match only at the start, so this checks a prefix; the rest of the
  // entity's text is left to the round trip below.
  EXPECT_EQ(plain_of(key, (*rows)[0]).rfind(R"({"kind":"Entity","data":{"id":"A",)", 0), 0u);
  EXPECT_EQ(
      plain_of(key, (*rows)[4]),
      R"({"kind":"CloudSession","data":{"token":"token-0123456789abcdefghij","email":"me@example.com","expiresAt":1700000000000}})");
  // A record of an unknown kind is written back with its keys sorted, so "data" comes before
  // "kind", unlike the known kinds above, which write "kind" first.
  EXPECT_EQ(plain_of(key, (*rows)[5]), R"({"data":{"a":1,"id":"op-1","z":2},"kind":"Future"})") << "sorted keys";
  for (const EncryptedRecord& row : *rows) {
    if (row.id != "manifest") {
      // Character 14 of a UUID's text is its version digit: eight digits, a dash, four digits and
      // a dash take positions 0 to 13. A '4' there marks a random UUID.
      EXPECT_TRUE(is_uuid_text(row.id) && row.id[14] == '4') << row.id;
    }
  }
  Result<vault::Snapshot> back = decrypt_records(key, kVault, *rows);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);

  // As the database loads them: ascending storage id, each collection in
  // the order of its new ids.
  std::vector<EncryptedRecord> sorted = *rows;
  // The manifest still sorts last here, since 'm' follows every hexadecimal digit that can begin a
  // UUID.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  Result<vault::Snapshot> loaded = decrypt_records(key, kVault, sorted);
  ASSERT_TRUE(loaded.ok());
  std::vector<std::pair<std::string, std::string>> by_id;  // storage id -> entity id
  // The entities are the first three rows of the save, so row i belongs to s.entities[i]. Sorting
  // the pairs by storage id then gives the order of entities the sorted read must return.
  for (size_t i = 0; i < 3; ++i) by_id.push_back({(*rows)[i].id, s.entities[i].id});
  std::sort(by_id.begin(), by_id.end());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(loaded->entities[i].id, by_id[i].second);

  Result<std::vector<EncryptedRecord>> again = encrypt_records(key, kVault, s);
  // Stops before the last row: the manifest has the same id in every save, so only its ciphertext
  // is compared below. Writing i + 1 < size also avoids the wrap-around of size - 1 on an empty
  // list.
  for (size_t i = 0; i + 1 < rows->size(); ++i) {
    EXPECT_NE((*again)[i].id, (*rows)[i].id);
    EXPECT_NE((*again)[i].nonce, (*rows)[i].nonce);
  }
  EXPECT_NE(again->back().ciphertext, rows->back().ciphertext);
}

// Each kind is stored under its own name, in the save's order, and comes
// back into its own member: a kind left out of the save, written under
// another's name or read into another's member fails here.
TEST(EncryptRecords, EveryKindRoundTripsUnderItsNameInSaveOrder) {
  const SecretKey key = SecretKey::random();
  vault::Snapshot s = vault::test_vault::small_vault();
  s.captures = {{"cap-1", "renew the box", "text", "2026-03-01T10:00:00+00:00", "PENDING"}};
  capture::ProposalRecord proposal;
  proposal.id = "prop-1";
  proposal.capture_id = "cap-1";
  proposal.status = "DISMISSED";
  proposal.provider = "local";
  proposal.created_at = "2026-03-01T10:00:01+00:00";
  s.proposals = {proposal};
  json::Reader ai_config(testing::kAiConfigJson);
  s.ai_config = json::read_record<ai::AiConfig>(ai_config).value();
  s.cloud_session = domain::CloudSession{"token-0123456789abcdefghij", "me@example.com", 1700000000000};
  // The allocation rule below gives its whole share, 1.0, to "lab", so this entity belongs in the
  // snapshot along with the rule.
  s.entities.push_back(vault::test_vault::make_entity("lab", "Home lab", "Project"));
  s.allocation_rules = {ledger::Allocation{"a-1", "srv", "2026-01-01", std::nullopt, {ledger::Share{"lab", 1.0}}}};
  // Finance records are held as plain JSON values and not as a struct, so this one is built by
  // reading its text.
  s.finance_records = {
      json::Reader(
          R"({"id":"f-rate","type":"rate","asset":"USD","value":{"amount":"7.10","asset":"CNY"},"date":"2024-05-01"})")
          .read_value()
          .value()};
  // The list of expected kinds below relies on how many records small_vault brings. Asserting the
  // counts here makes a change of that fixture fail at its cause and not as a puzzling difference
  // between two lists.
  ASSERT_EQ(s.ledger_accounts.size(), 2u);
  ASSERT_EQ(s.events.size(), 1u);
  ASSERT_EQ(s.transactions.size(), 1u);

  Result<std::vector<EncryptedRecord>> rows = encrypt_records(key, kVault, s);
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Sixteen rows of eleven kinds. The four entities are the three of small_vault and "lab"; the
  // two ledger accounts, the event and the transaction are those counted above.
  const std::vector<std::string> expected = {"Entity",        "Entity",      "Entity",         "Entity",
                                             "Relation",      "Relation",    "Event",          "Capture",
                                             "Proposal",      "AiConfig",    "CloudSession",   "LedgerAccount",
                                             "LedgerAccount", "Transaction", "AllocationRule", "FinanceRecord"};
  std::vector<std::string> kinds;
  // Leaves out the last row, the manifest, whose text has no "kind" to look up.
  for (size_t i = 0; i + 1 < rows->size(); ++i) {
    const json::Value row = json::Reader(plain_of(key, (*rows)[i])).read_value().value();
    kinds.push_back(row.as_object().find("kind")->as_string());
  }
  EXPECT_EQ(kinds, expected);
  Result<vault::Snapshot> back = decrypt_records(key, kVault, *rows);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

// A save encodes only the records that differ from the kept record of
// their id (of their place, for the cloud session and opaque records) and
// reuses the kept text of the others; the rows read back as the snapshot
// saved, and the texts it keeps are those a read of its rows keeps.
TEST(EncryptSavedRecords, EncodesOnlyTheRecordsThatDifferFromTheKeptOnes) {
  const SecretKey key = SecretKey::random();
  const vault::Snapshot kept_snapshot = varied_snapshot();
  KeptEncodings kept;
  {
    // The texts to reuse come from a read: the rows are sealed, then decrypt_records fills kept.
    // Its snapshot can be dropped because reading rows in save order gives back kept_snapshot, so
    // list and texts are in step.
    Result<std::vector<EncryptedRecord>> rows = encrypt_records(key, kVault, kept_snapshot);
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_TRUE(decrypt_records(key, kVault, *rows, kept).ok());
  }
  struct Case {
    const char* what;
    void (*change)(vault::Snapshot&);
    // How many records must have their text made anew. The manifest does not count: a change of
    // the revision alone expects 0, although the manifest's text differs.
    size_t encoded;
  } cases[] = {
      {"nothing but the revision", [](vault::Snapshot& s) { s.revision += 1; }, 0},
      {"one entity renamed", [](vault::Snapshot& s) { s.entities[1].name = "新名字"; }, 1},
      {"the entities in another order", [](vault::Snapshot& s) { std::swap(s.entities[0], s.entities[2]); }, 0},
      {"another order, one renamed",
       [](vault::Snapshot& s) {
         // After the swap, place 0 holds the former third entity, and that one is renamed.
         // Matching by id encodes it alone; matching by place would also encode the entity that
         // moved to place 2, giving 2 instead of 1.
         std::swap(s.entities[0], s.entities[2]);
         s.entities[0].name = "换了位置";
       },
       1},
      {"an entity added", [](vault::Snapshot& s) { s.entities.push_back(entity("D")); }, 1},
      {"an entity removed", [](vault::Snapshot& s) { s.entities.erase(s.entities.begin() + 2); }, 0},
      {"an entity replaced by another of its id",
       [](vault::Snapshot& s) { s.entities[2] = entity("C", "同一个 id"); }, 1},
      {"the cloud session changed", [](vault::Snapshot& s) { s.cloud_session->email = "you@example.com"; }, 1},
      {"the opaque record changed",
       [](vault::Snapshot& s) {
         // The new value keeps the id "op-1" but changes "z" from 2 to 3. As opaque records are
         // matched by place, it is compared with the kept record at place 0 and found different.
         s.opaque_records[0] = json::Reader(R"({"kind":"Future","data":{"id":"op-1","z":3}})").read_value().value();
       },
       1},
      {"every record changed",
       [](vault::Snapshot& s) {
         // Three entities, one relation, the cloud session and one opaque record make the 6
         // expected.
         for (domain::Entity& e : s.entities) e.name += "!";
         s.relations[0].note = "改了备注";
         s.cloud_session->email = "you@example.com";
         s.opaque_records[0] = json::Reader(R"({"kind":"Future","data":{"id":"op-1"}})").read_value().value();
       },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so changes do not add up from one case to the next.
    vault::Snapshot next = kept_snapshot;
    c.change(next);
    Result<SavedRows> saved =
        encrypt_saved_records(key, kVault, next, kept_snapshot, kept, SaveCheck::kValidateBeside);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->encoded, c.encoded);
    // Reading the saved rows collects their texts independently. They must match those the save
    // returned, because the next save will take the returned ones as its kept texts: a difference
    // would carry an outdated text forward.
    KeptEncodings read_back;
    Result<vault::Snapshot> back = decrypt_records(key, kVault, saved->rows, read_back);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, next);
    ASSERT_EQ(read_back.bytes(), saved->encodings.bytes());
    // Each slot holds the texts of one collection, in the order of its records; slot 0 is the
    // entities'. Counts are asserted before the texts are compared, so at() is not asked for an
    // index beyond either list.
    for (size_t slot = 0; slot < 12; ++slot) {
      ASSERT_EQ(read_back.count(slot), saved->encodings.count(slot)) << "slot " << slot;
      for (size_t i = 0; i < read_back.count(slot); ++i)
        EXPECT_EQ(read_back.at(slot, i), saved->encodings.at(slot, i));
    }
  }
  // Without kept texts every record is encoded.
  Result<SavedRows> whole =
      encrypt_saved_records(key, kVault, kept_snapshot, kept_snapshot, KeptEncodings(), SaveCheck::kValidateBeside);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->encoded, 6u);
}

// A kept text serves only the record it was made from: a kept list out of
// step with its texts at the same count (the list reordered without its
// texts, or the texts without the list) fails the save instead of sealing
// one record's text in another's place, which would lose the record.
TEST(EncryptSavedRecords, AKeptTextServesOnlyItsOwnRecord) {
  const SecretKey key = SecretKey::random();
  const vault::Snapshot stored = varied_snapshot();
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(key, kVault, stored);
  ASSERT_TRUE(rows.ok()) << rows.error();
  const size_t kEntities = 0;  // the slot of the entities' texts
  // Exchanges the first two of three entries. This permutation is its own inverse, so it matches
  // the swap of the kept entities whether an entry names the old place or the new one.
  const std::array<size_t, 3> swapped = {1, 0, 2};
  struct Case {
    const char* what;
    // Puts the kept list, its texts, both or neither out of step. The snapshot to be saved stays
    // as stored, so the outcome depends only on how list and texts fit together.
    void (*misalign)(vault::Snapshot& kept, KeptEncodings& texts, std::span<const size_t> order);
    std::string expected;
  } cases[] = {
      {"in step", [](vault::Snapshot&, KeptEncodings&, std::span<const size_t>) {}, ""},
      {"the kept entities reordered",
       [](vault::Snapshot& kept, KeptEncodings&, std::span<const size_t>) {
         std::swap(kept.entities[0], kept.entities[1]);
       },
       "加密失败"},
      {"their texts reordered",
       [](vault::Snapshot&, KeptEncodings& texts, std::span<const size_t> order) {
         texts.reorder(kEntities, order);
       },
       "加密失败"},
      {"both reordered alike",
       [](vault::Snapshot& kept, KeptEncodings& texts, std::span<const size_t> order) {
         std::swap(kept.entities[0], kept.entities[1]);
         texts.reorder(kEntities, order);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read anew for each case, since misalign alters both the snapshot and the texts.
    KeptEncodings texts;
    Result<vault::Snapshot> kept = decrypt_records(key, kVault, *rows, texts);
    ASSERT_TRUE(kept.ok()) << kept.error();
    // The permutation has exactly three entries, so it fits only a slot of three texts.
    ASSERT_EQ(texts.count(kEntities), 3u);
    c.misalign(*kept, texts, swapped);
    Result<SavedRows> saved = encrypt_saved_records(key, kVault, stored, *kept, texts, SaveCheck::kValidateBeside);
    EXPECT_EQ(testing::error_of(saved), c.expected);
    // The refused cases end here: a failed save has no rows to read back.
    if (!saved.ok()) continue;
    EXPECT_EQ(saved->encoded, 0u) << "every record reused its own text";
    Result<vault::Snapshot> back = decrypt_records(key, kVault, saved->rows);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, stored);
  }
}

// Two entities of one id make the snapshot invalid. Refusing it at the save matters because a read
// refuses such a pair as well, so the rows would be stored but could not be opened again.
TEST(EncryptRecords, ValidatesFirst) {
  vault::Snapshot s;
  s.entities = {entity("A"), entity("A")};
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(SecretKey::random(), kVault, s);
  EXPECT_FALSE(rows.ok());
}

// Each change is one a disk, a copy or an attacker could make to the rows.
// Most of them would decrypt to an authentication failure if any record
// were decrypted first; they must answer the integrity text instead.
TEST(DecryptRecords, RefusesEveryChangeOfTheRowsBeforeDecrypting) {
  const SecretKey key = SecretKey::random();
  const std::vector<EncryptedRecord> rows = *encrypt_records(key, kVault, varied_snapshot());
  // Seals a row that is sound in itself but belongs to another key. It serves the table below and,
  // at the end, a read of untouched rows with the wrong key.
  const SecretKey other_key = SecretKey::random();
  // A row of the same vault and key that the manifest does not list.
  const EncryptedRecord stray = *encrypt_record(key, "0000-stray", bytes_of(R"({"kind":"Future","data":{}})"),
                                                bytes_of(record_associated_data(kVault, "0000-stray")));
  // The manifest of an earlier save of the same vault: a rolled-back manifest.
  vault::Snapshot older = varied_snapshot();
  // One entity fewer makes this an earlier state. Its manifest is authentic for the same key and
  // vault id and so decrypts without complaint; only comparing its pairs with the present rows
  // shows that it does not belong to them.
  older.entities.pop_back();
  const std::vector<EncryptedRecord> older_rows = *encrypt_records(key, kVault, older);

  struct Case {
    const char* name;
    // A std::function and not a plain function pointer, because some changes capture stray,
    // older_rows or the other key.
    std::function<void(std::vector<EncryptedRecord>&)> change;
    std::string expected;
  } cases[] = {
      {"a row deleted", [](auto& r) { r.erase(r.begin() + 1); }, kMismatch},
      {"a row added", [&](auto& r) { r.push_back(stray); }, kMismatch},
      {"a nonce byte", [](auto& r) { r[0].nonce[0] ^= 1; }, kMismatch},
      {"a ciphertext byte", [](auto& r) { r[2].ciphertext[10] ^= 0x80; }, kMismatch},
      {"a ciphertext cut short", [](auto& r) { r[2].ciphertext.pop_back(); }, kMismatch},
      {"nonces and ciphertexts of two rows swapped",
       [](auto& r) {
         // Nonce and ciphertext move together, so both digests still occur in the manifest, but
         // each under the other row's id. This shows that the pair is compared and not merely the
         // set of digests.
         std::swap(r[0].nonce, r[1].nonce);
         std::swap(r[0].ciphertext, r[1].ciphertext);
       },
       kMismatch},
      {"a row moved to another storage id", [](auto& r) { r[0].id = "ffffffff-0000-4000-8000-000000000000"; },
       kMismatch},
      {"the manifest of an earlier save", [&](auto& r) { r.back() = older_rows.back(); }, kMismatch},
      {"a row from another key with its digest",
       [&](auto& r) {
         // The manifest still lists the digest of the row replaced here, so the answer is the
         // mismatch; decrypting this row first with the vault's key would have given the
         // authentication text.
         r[0] =
             *encrypt_record(other_key, r[0].id, bytes_of("{}"), bytes_of(record_associated_data(kVault, r[0].id)));
       },
       kMismatch},
      {"a manifest ciphertext byte", [](auto& r) { r.back().ciphertext[3] ^= 1; }, kAuth},
      {"no manifest row", [](auto& r) { r.pop_back(); }, kNoManifest},
      {"no rows at all", [](auto& r) { r.clear(); }, kNoManifest},
      {"a repeated storage id", [](auto& r) { r[1].id = r[0].id; }, kBadId},
      {"a storage id of 101 bytes", [](auto& r) { r[1].id = std::string(101, 'a'); }, kBadId},
  };
  for (const Case& c : cases) {
    std::vector<EncryptedRecord> changed = rows;
    c.change(changed);
    EXPECT_EQ(error_of(decrypt_records(key, kVault, changed)), c.expected) << c.name;
    // The message alone does not prove the order of the steps. The same rows therefore go through
    // open_record_rows with a reader that counts its calls, and the count must stay at 0.
    size_t opened = 0;
    Result<uint64_t> checked = open_record_rows(key, kVault, changed, [&opened](std::string_view) -> Result<void> {
      ++opened;
      return {};
    });
    EXPECT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(opened, 0u) << c.name << ": a record was decrypted before the rows were verified";
  }
  // With the rows untouched, the manifest is what fails to open, and its authentication error is
  // the answer. The vault id behaves like the key here because it is part of the associated data.
  EXPECT_EQ(error_of(decrypt_records(other_key, kVault, rows)), kAuth) << "another vault key";
  EXPECT_EQ(error_of(decrypt_records(key, "3f2504e0-4f89-41d3-9a0c-0305e82c3302", rows)), kAuth)
      << "another vault id";
}

TEST(DecryptRecords, TheManifestMustListTheExactPairsInOrder) {
  const SecretKey key = SecretKey::random();
  std::vector<EncryptedRecord> rows =
      seal_rows(key, {{"a", R"({"kind":"X","data":{"id":"x1"}})"}, {"b", R"({"kind":"X","data":{"id":"x2"}})"}});
  // Starts from the correct list, lets the caller change it, and seals it in place of the old
  // manifest. The record rows keep their nonces and ciphertexts, so the digests taken from them
  // stay valid.
  auto with_manifest = [&](std::function<void(PlainManifest&)> change) {
    PlainManifest m{0, {{"a", digest_of(rows[0])}, {"b", digest_of(rows[1])}}};
    change(m);
    const std::string text = manifest_text(m);
    std::vector<EncryptedRecord> out = rows;
    out.back() =
        *encrypt_record(key, "manifest", bytes_of(text), bytes_of(record_associated_data(kVault, "manifest")));
    return out;
  };
  // The unchanged list must be accepted; otherwise the refusals below could come from the
  // resealing and not from the change.
  EXPECT_EQ(error_of(decrypt_records(key, kVault, with_manifest([](PlainManifest&) {}))), "");
  EXPECT_EQ(error_of(decrypt_records(key, kVault, with_manifest([](PlainManifest& m) {
                                       std::swap(m.record_hashes[0], m.record_hashes[1]);
                                     }))),
            kMismatch)
      << "pairs out of order";
  EXPECT_EQ(error_of(decrypt_records(key, kVault, with_manifest([](PlainManifest& m) {
                                       // Upper case names the same hash value, but the manifest is
                                       // compared as text, so only lower-case digits match.
                                       for (char& c : m.record_hashes[0].digest)
                                         c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                     }))),
            kMismatch)
      << "upper-case digest";
  EXPECT_EQ(
      error_of(decrypt_records(key, kVault, with_manifest([](PlainManifest& m) { m.record_hashes.pop_back(); }))),
      kMismatch)
      << "a pair missing";
}

// The manifest's text in every form its reader accepts or refuses: a
// reading error answers the broken-manifest text even when an earlier pair
// already differs from its row, and only a well-formed manifest is compared.
TEST(DecryptRecords, ReadsTheManifestBeforeComparingIt) {
  const std::string kBroken = "完整性清单损坏";
  const SecretKey key = SecretKey::random();
  const std::vector<EncryptedRecord> rows =
      seal_rows(key, {{"a", R"({"kind":"X","data":{"id":"x1"}})"}, {"b", R"({"kind":"X","data":{"id":"x2"}})"}});
  const std::string pa = R"(["a",")" + digest_of(rows[0]) + R"("])";
  const std::string pb = R"(["b",")" + digest_of(rows[1]) + R"("])";
  // A well-formed pair for row "a" whose digest is not that row's. Alone it gives the mismatch;
  // followed by the one-element pair ["b"] it gives the broken-manifest text, since the whole list
  // must be readable before a difference counts.
  const std::string wrong = R"(["a",")" + std::string(64, '0') + R"("])";
  struct Case {
    // Both keys are required, once each and in either order, with no others; the array form and a
    // trailing space are accepted too. This is stricter than the reading of records, where extra
    // keys are ignored and repeated ones keep their last value.
    std::string text;
    std::string expected;
  } cases[] = {
      {R"({"revision":3,"recordHashes":[)" + pa + "," + pb + "]}", ""},
      {R"({"recordHashes":[)" + pa + "," + pb + R"(],"revision":3} )", ""},
      {"[3,[" + pa + "," + pb + "]]", ""},
      {R"({"revision":3,"recordHashes":[)" + pa + "]}", kMismatch},
      {R"({"revision":3,"recordHashes":[)" + pa + "," + pb + "," + pb + "]}", kMismatch},
      {R"({"revision":3,"recordHashes":[)" + wrong + "," + pb + "]}", kMismatch},
      {R"({"revision":3,"recordHashes":[)" + wrong + R"(,["b"]]})", kBroken},
      {R"({"revision":3,"recordHashes":[)" + pa + "," + pb + R"(],"extra":1})", kBroken},
      {R"({"revision":3,"recordHashes":[)" + pa + "," + pb + R"(],"revision":3})", kBroken},
      {R"({"revision":3})", kBroken},
      {R"({"revision":-1,"recordHashes":[]})", kBroken},
      {R"({"revision":3,"recordHashes":[)" + pa + "," + pb + "]}x", kBroken},
      {"not json", kBroken},
  };
  for (const Case& c : cases) {
    std::vector<EncryptedRecord> changed = rows;
    changed.back() =
        *encrypt_record(key, "manifest", bytes_of(c.text), bytes_of(record_associated_data(kVault, "manifest")));
    Result<vault::Snapshot> r = decrypt_records(key, kVault, changed);
    EXPECT_EQ(error_of(r), c.expected) << c.text;
    if (r.ok()) {
      // Every accepted text in the table carries revision 3, including those that put it last or
      // use the array form.
      EXPECT_EQ(r->revision, 3u) << c.text;
    }
  }
}

// The decryption stage hands over every record's plaintext in row order,
// never the manifest's, and stops at the first refusal of its reader.
TEST(OpenRecordRows, HandsEachRecordPlaintextToTheReaderInRowOrder) {
  // The ids are given as b, a, c, so an order taken from the manifest, which lists a first, would
  // show up as a difference. The third text is empty and must still be handed over as a record.
  const SecretKey key = SecretKey::random();
  const std::vector<std::pair<std::string, std::string>> objects = {
      {"b", R"({"kind":"X","data":1})"}, {"a", R"({"kind":"X","data":22})"}, {"c", ""}};
  const std::vector<EncryptedRecord> rows = seal_rows(key, objects, 7);
  std::vector<std::string> seen;
  Result<uint64_t> revision = open_record_rows(key, kVault, rows, [&seen](std::string_view text) -> Result<void> {
    // The plaintext arrives as a view, so it is copied into a string that can still be compared
    // after the call.
    seen.emplace_back(text);
    return {};
  });
  ASSERT_TRUE(revision.ok()) << revision.error();
  EXPECT_EQ(*revision, 7u);
  EXPECT_EQ(seen, (std::vector<std::string>{objects[0].second, objects[1].second, objects[2].second}));

  seen.clear();
  Result<uint64_t> stopped = open_record_rows(key, kVault, rows, [&seen](std::string_view text) -> Result<void> {
    seen.emplace_back(text);
    return fail("refused here");
  });
  // The reader's own error comes back unchanged, and a count of 1 shows that the second and third
  // rows were not handed over after it.
  EXPECT_EQ(stopped.ok() ? "" : stopped.error(), "refused here");
  EXPECT_EQ(seen.size(), 1u);
}

TEST(DecryptRecords, ReadsEachPlaintextByItsKind) {
  const SecretKey key = SecretKey::random();
  const std::string ai = std::string(R"({"kind":"AiConfig","data":)") + testing::kAiConfigJson + "}";
  const std::string cloud =
      R"({"kind":"CloudSession","data":{"token":"token-0123456789abcdefghij","email":"","expiresAt":5}})";
  struct Case {
    const char* name;
    // Storage ids and plaintexts for seal_rows, which adds a correct manifest. The rows therefore
    // pass the integrity check, and the expected message comes from reading the text or validating
    // the result.
    std::vector<std::pair<std::string, std::string>> objects;
    std::string expected;
  } cases[] = {
      {"finance data of any value reads; validation then judges it",
       {{"a", R"({"kind":"FinanceRecord","data":null})"}},
       "财务记录缺少 ID"},
      {"an entity without data", {{"a", R"({"kind":"Entity"})"}}, kStructure},
      {"an entity its reader refuses", {{"a", R"({"kind":"Entity","data":{"id":5}})"}}, kStructure},
      {"not JSON", {{"a", R"({"kind":"Entity",)"}}, kStructure},
      {"no kind", {{"a", R"({"data":{}})"}}, kNoKind},
      {"a numeric kind", {{"a", R"({"kind":1,"data":{}})"}}, kNoKind},
      {"an array", {{"a", R"(["Entity",{}])"}}, kNoKind},
      {"two model settings", {{"a", ai}, {"b", ai}}, "重复模型配置"},
      {"two cloud sessions", {{"a", cloud}, {"b", cloud}}, "重复云会话"},
      {"an empty storage id listed in the manifest", {{"", R"({"kind":"Other","data":{"id":"o"}})"}}, ""},
      {"a storage id of 100 bytes", {{std::string(100, 'i'), R"({"kind":"Other","data":{"id":"o"}})"}}, ""},
  };
  for (const Case& c : cases) {
    Result<vault::Snapshot> r = decrypt_records(key, kVault, seal_rows(key, c.objects));
    EXPECT_EQ(error_of(r), c.expected) << c.name;
  }
  // Later members win on repeated keys, and the kind decides the member.
  Result<vault::Snapshot> r = decrypt_records(
      key, kVault,
      seal_rows(key,
                {{"a", R"({"kind":"Future","data":{"id":"x"}})"}, {"b", R"({"kind":"entity","data":{"id":"y"}})"}},
                17));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->revision, 17u) << "the manifest's revision";
  // "entity" is not "Entity": kinds are compared exactly, and an unknown one is kept as it stands
  // instead of being refused.
  EXPECT_EQ(r->opaque_records.size(), 2u) << "unknown kinds, letter case included, stay opaque";

  vault::Snapshot with_entity;
  with_entity.entities = {entity("A")};
  std::string data;
  {
    json::CompactWriter w(data);
    json::write_record(w, with_entity.entities[0]);
  }
  // The member "note" stands outside "data" and is unknown; it is ignored, and "data" may come
  // after it and "kind" in any place.
  Result<vault::Snapshot> extra =
      decrypt_records(key, kVault, seal_rows(key, {{"a", R"({"note":"x","kind":"Entity","data":)" + data + "}"}}));
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ(extra->entities, with_entity.entities);

  // A repeated key keeps its last value, inside data and around it.
  const std::string renamed = data.substr(0, data.size() - 1) + R"(,"name":"Renamed")" + "}";
  // Opens a record with two "data" members; the callers append the second and the closing brace.
  // The first, with the id "gone", must leave no trace.
  const std::string first_data = R"({"kind":"Entity","data":{"id":"gone"},"data":)";
  // Both rows end up as entity "A", the second because its later "data" replaces "gone". The
  // refusal as duplicates shows this; had the first "data" counted, no two entities would share an
  // id.
  Result<vault::Snapshot> repeated = decrypt_records(
      key, kVault,
      seal_rows(key, {{"a", R"({"kind":"Entity","data":)" + renamed + "}"}, {"b", first_data + data + "}"}}));
  ASSERT_FALSE(repeated.ok()) << "two entities A";
  Result<vault::Snapshot> last_wins =
      decrypt_records(key, kVault, seal_rows(key, {{"a", R"({"kind":"Entity","data":)" + renamed + "}"}}));
  ASSERT_TRUE(last_wins.ok()) << last_wins.error();
  EXPECT_EQ(last_wins->entities[0].name, "Renamed");
  Result<vault::Snapshot> later_data =
      decrypt_records(key, kVault, seal_rows(key, {{"b", first_data + data + "}"}}));
  ASSERT_TRUE(later_data.ok()) << later_data.error();
  EXPECT_EQ(later_data->entities, with_entity.entities);
}

TEST(DecryptRecords, RefusesOversizedListsBeforeAnythingElse) {
  const std::string kOver = "记录容量超过限制";
  // One row more than allowed, each with its own id so that the check for repeated ids has nothing
  // to object to. With one row removed the count passes, and the missing manifest becomes the
  // answer.
  std::vector<EncryptedRecord> rows(kMaxRows + 1);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].id = std::to_string(i);
  const SecretKey key = SecretKey::random();
  EXPECT_EQ(error_of(decrypt_records(key, kVault, rows)), kOver);
  rows.pop_back();
  EXPECT_EQ(error_of(decrypt_records(key, kVault, rows)), kNoManifest) << "260,002 rows pass the count";

  std::vector<EncryptedRecord> big(2);
  big[0].id = "a";
  big[1].id = "b";
  // The limit applies to the sum over the rows: two halves reach it exactly and pass, and a single
  // further byte in the second row exceeds it.
  big[0].ciphertext.resize(kMaxCiphertextBytes / 2);
  big[1].ciphertext.resize(kMaxCiphertextBytes / 2);
  EXPECT_EQ(error_of(decrypt_records(key, kVault, big)), kNoManifest) << "exactly 64 MiB passes";
  big[1].ciphertext.push_back(0);
  EXPECT_EQ(error_of(decrypt_records(key, kVault, big)), kOver);
}

TEST(EncryptRecords, RefusesMoreThan64MiBOfCiphertext) {
  vault::Snapshot s;
  // 680 times 99,000 is 67,320,000, a little over the 67,108,864 bytes of 64 MiB, so the total
  // passes the limit while the number of rows stays far below its own.
  for (int i = 0; i < 680; ++i) s.entities.push_back(testing::bulky_entity("e" + std::to_string(i), 99000));
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(SecretKey::random(), kVault, s);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error(), "记录容量超过限制，未修改数据库");
}

TEST(EncryptedRecordJson, HasOneExactForm) {
  const EncryptedRecord r{"abc", {1, 2}, {}};
  std::string text;
  json::write_record(text, r);
  EXPECT_EQ(text, R"({"id":"abc","nonce":[1,2],"ciphertext":[]})");
  Result<EncryptedRecord> back = read_encrypted_record_text(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);
  // Numbers outside 0 to 255 are refused as bytes, and so is a string in place of the list. Keys
  // may come in any order but must each appear exactly once, and the array form needs exactly
  // three elements.
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {
      {R"(["abc",[1,2],[]])", true},
      {R"({"ciphertext":[],"id":"abc","nonce":[1,2]} )", true},
      {R"({"id":"abc","nonce":[1,256],"ciphertext":[]})", false},
      {R"({"id":"abc","nonce":[1,-1],"ciphertext":[]})", false},
      {R"({"id":"abc","nonce":[1,2],"ciphertext":[],"x":1})", false},
      {R"({"id":"abc","nonce":"AQI=","ciphertext":[]})", false},
      {R"({"id":"abc","nonce":[1,2]})", false},
      {R"({"id":"abc","id":"abc","nonce":[1,2],"ciphertext":[]})", false},
      {R"(["abc",[1,2]])", false},
      {R"(["abc",[1,2],[],1])", false},
      {R"({"id":7,"nonce":[1,2],"ciphertext":[]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_encrypted_record_text(c.text).ok(), c.accepted) << c.text;
  // The message must name the type and the number of elements expected, as the array given here
  // has two of its three.
  EXPECT_NE(read_encrypted_record_text(R"(["abc",[1,2]])").error().find("struct EncryptedRecord with 3 elements"),
            std::string::npos);
}

// A large vault's rows are hashed in shares side by side: the manifest a
// save writes and the check at reading agree with one digest per row taken
// on its own, and a wrong digest in any share is found.
TEST(DecryptRecords, ALargeVaultsDigestsAgreeWithEachRowsOwn) {
  const SecretKey key = SecretKey::random();
  vault::Snapshot big;
  // The save puts rows in the order of the entities, but their random ids sort differently, so the
  // manifest's list has to be put in order after hashing.
  for (int i = 0; i < 9000; ++i) big.entities.push_back(entity("e" + std::to_string(i)));
  Result<std::vector<EncryptedRecord>> saved = encrypt_records(key, kVault, big);
  ASSERT_TRUE(saved.ok()) << saved.error();
  PlainManifest written;
  {
    Result<PlainManifest> read = read_whole_record<PlainManifest>(plain_of(key, saved->back()));
    ASSERT_TRUE(read.ok()) << read.error();
    written = *read;
  }
  std::vector<RecordHash> own;
  for (size_t i = 0; i + 1 < saved->size(); ++i) own.push_back({(*saved)[i].id, digest_of((*saved)[i])});
  order_pairs(own);
  // Compared within EXPECT_TRUE, so a difference fails without printing 9,000 pairs twice.
  EXPECT_TRUE(written.record_hashes == own);
  EXPECT_EQ(plain_of(key, saved->back()), manifest_text(PlainManifest{0, own})) << "the manifest's one compact form";
  EXPECT_EQ(error_of(decrypt_records(key, kVault, *saved)), "");

  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < 10000; ++i) {
    char id[16];
    // Padding to five digits makes the byte order of the ids equal to their numeric order:
    // "r00002" sorts before "r00010", where "r2" would follow "r10". Rows and manifest pairs thus
    // share one index.
    std::snprintf(id, sizeof id, "r%05d", i);
    objects.emplace_back(id, R"({"kind":"X","data":{"id":"x)" + std::to_string(i) + R"("}})");
  }
  const std::vector<EncryptedRecord> rows = seal_rows(key, objects);
  EXPECT_EQ(error_of(decrypt_records(key, kVault, rows)), "");
  // The first and last rows and the two on either side of the middle, so that a row skipped at an
  // end or at a border between two halves would be noticed.
  for (const size_t wrong : {size_t{0}, size_t{4999}, size_t{5000}, size_t{9999}}) {
    PlainManifest m{0, {}};
    for (size_t i = 0; i < objects.size(); ++i) m.record_hashes.push_back({rows[i].id, digest_of(rows[i])});
    // Takes the digest of the next row, and for row 9999 that of row 0. It is a real digest of the
    // right form, so the manifest reads well and only the comparison with this one row can refuse
    // it.
    m.record_hashes[wrong].digest = digest_of(rows[(wrong + 1) % objects.size()]);
    const std::string text = manifest_text(m);
    std::vector<EncryptedRecord> changed = rows;
    changed.back() =
        *encrypt_record(key, "manifest", bytes_of(text), bytes_of(record_associated_data(kVault, "manifest")));
    EXPECT_EQ(error_of(decrypt_records(key, kVault, changed)), kMismatch) << "row " << wrong;
  }
}

}  // namespace
}  // namespace tarnu::store
