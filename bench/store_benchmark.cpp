// The encrypted store against the raw libraries underneath it: saving
// (encrypt_records + replace_vault_rows) and loading (load_vault_rows, then
// decrypt_records' checks and decryption: the limits, the storage ids, the
// whole manifest and every row decrypted and wiped, open_record_rows) vaults
// of 1,000, 10,000 and 50,000 records, each against the same plaintexts
// sealed with libsodium alone and written, or selected in the table's order,
// sorted and decrypted, with SQLite and libsodium alone (the whole
// write_snapshot, changing some records, is tarnu_store_write_bench's);
// read_snapshot after another connection
// committed (the kept vault no longer serves: read, verify, decrypt, parse,
// validate) against SQLite, libsodium and RapidJSON (for the manifest) doing
// the same with the same typed reading of each record and the same
// validation; read_snapshot answered from the kept vault against a copy of
// the same snapshot (what that answer is); an unlock against one raw
// argon2id_hash_raw call, and an unlock of 50,000 records against that call
// plus the raw read; and the peak memory of one load of the largest vault
// beside its plaintext size.
//
// Ratios are medians over 15 interleaved repetitions, each side's spread
// beside it: CPU time of the whole process wherever the store may work on
// threads beside the caller's (saves and loads hash rows on up to three
// more, reads and unlocks too), of the calling thread for the kept read
// and its copy. Targets: save
// and load at most 1.5x raw, unlock at most 1.05x raw; the others are
// shown, not held to a target.
#include <argon2.h>
#include <malloc.h>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "platform/memory.hpp"
#include "store/database.hpp"
#include "store/record_codec.hpp"
#include "store/vault_header.hpp"
#include "store/vault_session.hpp"
#include "vault/validation.hpp"
#include "bench_support.hpp"
#include "commit_beside.hpp"
#include "graph_vault.hpp"
#include "raw_store.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::store;
using tarnu::bench::graph_vault;
using tarnu::bench::raw_open;

const char* kPassword = "benchmark master password";

std::string temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-store-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

struct Fixture {
  std::string dir;
  vault::Snapshot snapshot;
  std::vector<std::string> plaintexts;  // the records' plaintexts, as the store writes them
  size_t plaintext_bytes = 0;
  SecretKey key = SecretKey::random();
  std::string vault_id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  VaultMeta header;
};

Fixture& fixture(size_t records) {
  static std::map<size_t, std::unique_ptr<Fixture>> all;
  auto& slot = all[records];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->dir = temp_dir();
    slot->snapshot = graph_vault(records);
    Result<std::vector<EncryptedRecord>> rows = encrypt_records(slot->key, slot->vault_id, slot->snapshot);
    if (!rows.ok()) {
      std::fprintf(stderr, "benchmark vault refused: %s\n", rows.error().c_str());
      std::exit(1);
    }
    for (const EncryptedRecord& row : *rows) {
      Result<platform::SecretBytes> p =
          decrypt_record(slot->key, row, bytes_of(record_associated_data(slot->vault_id, row.id)));
      slot->plaintexts.emplace_back(reinterpret_cast<const char*>(p->data()), p->size());
      slot->plaintext_bytes += p->size();
    }
    slot->header = make_vault_header(bytes_of("pw"), KdfParams{8192, 1, 1})->header;
    slot->header.vault_id = slot->vault_id;
  }
  return *slot;
}

void BM_StoreSave(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::string path = f.dir + "/store-save.sqlite";
  for (auto _ : state) {
    Result<VaultDatabase> db = open_vault_database(path);
    Result<std::vector<EncryptedRecord>> rows = encrypt_records(f.key, f.vault_id, f.snapshot);
    if (!rows.ok() || !replace_vault_rows(*db, f.header, *rows).ok()) state.SkipWithError("save failed");
  }
}

// Replaces every row with the plaintexts sealed by libsodium alone, each
// under a random 32-character id bound as its associated data. Ids and
// nonces come from one block drawn for the whole save, as the store draws
// them.
void raw_replace_rows(sqlite3* db, const Fixture& f) {
  sqlite3_exec(db, "BEGIN;DELETE FROM encrypted_records", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO encrypted_records VALUES (?1,?2,?3)", -1, &insert, nullptr);
  std::vector<uint8_t> ciphertext;
  constexpr size_t kRowRandom = 16 + 24;
  std::vector<uint8_t> randomness(f.plaintexts.size() * kRowRandom);
  randombytes_buf(randomness.data(), randomness.size());
  const uint8_t* next_random = randomness.data();
  for (const std::string& p : f.plaintexts) {
    const uint8_t* id_bytes = next_random;
    const uint8_t* nonce = next_random + 16;
    next_random += kRowRandom;
    char id[33];
    sodium_bin2hex(id, sizeof id, id_bytes, 16);
    ciphertext.resize(p.size() + 16);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &n, reinterpret_cast<const uint8_t*>(p.data()),
                                               p.size(), reinterpret_cast<const uint8_t*>(id), 32, nullptr, nonce,
                                               f.key.data());
    sqlite3_bind_text(insert, 1, id, 32, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, nonce, 24, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, ciphertext.data(), static_cast<int>(n), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_RawSave(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::string path = f.dir + "/raw-save.sqlite";
  for (auto _ : state) {
    sqlite3* db = raw_open(path);
    raw_replace_rows(db, f);
    sqlite3_close(db);
  }
}

void BM_StoreLoad(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::string path = f.dir + "/store-save.sqlite";
  {
    Result<VaultDatabase> db = open_vault_database(path);
    (void)replace_vault_rows(*db, f.header, *encrypt_records(f.key, f.vault_id, f.snapshot));
  }
  size_t opened = 0;
  const PlaintextReader count = [&opened](std::string_view text) -> Result<void> {
    benchmark::DoNotOptimize(text.data());
    ++opened;
    return {};
  };
  for (auto _ : state) {
    opened = 0;
    Result<VaultDatabase> db = open_vault_database(path);
    Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
    db->close();
    Result<uint64_t> revision = open_record_rows(f.key, f.vault_id, (*stored)->records, count);
    if (!revision.ok() || opened + 1 != (*stored)->records.size()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(revision);
  }
}

// A stored row as the raw references read it.
struct RawRow {
  std::string id;
  std::vector<uint8_t> nonce;
  std::vector<uint8_t> ciphertext;
};

// Every row of the records table in the table's own order, then sorted by
// id in memory, as the store reads them.
std::vector<RawRow> raw_rows_by_id(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, nonce, ciphertext FROM encrypted_records", -1, &q, nullptr);
  std::vector<RawRow> rows;
  while (sqlite3_step(q) == SQLITE_ROW) {
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    const auto* nonce = static_cast<const uint8_t*>(sqlite3_column_blob(q, 1));
    const auto* c = static_cast<const uint8_t*>(sqlite3_column_blob(q, 2));
    const int n = sqlite3_column_bytes(q, 2);
    rows.push_back({std::string(id, static_cast<size_t>(sqlite3_column_bytes(q, 0))),
                    std::vector<uint8_t>(nonce, nonce + 24), std::vector<uint8_t>(c, c + n)});
  }
  sqlite3_finalize(q);
  std::sort(rows.begin(), rows.end(), [](const RawRow& a, const RawRow& b) { return a.id < b.id; });
  return rows;
}

// Reads the way the store reads: the rows in the table's own order, sorted
// by id in memory (walking the id index instead fetches every row from its
// own page, several times slower at these sizes), then each row decrypted.
void BM_RawLoad(benchmark::State& state) {
  Fixture& f = fixture(static_cast<size_t>(state.range(0)));
  const std::string path = f.dir + "/raw-load.sqlite";
  {
    sqlite3* db = raw_open(path);
    raw_replace_rows(db, f);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    sqlite3* db = raw_open(path);
    std::vector<RawRow> rows = raw_rows_by_id(db);
    sqlite3_close(db);
    std::vector<std::vector<uint8_t>> plains;
    plains.reserve(rows.size());
    for (const RawRow& row : rows) {
      std::vector<uint8_t> plain(row.ciphertext.size() - 16);
      unsigned long long m = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(
              plain.data(), &m, nullptr, row.ciphertext.data(), row.ciphertext.size(),
              reinterpret_cast<const uint8_t*>(row.id.data()), row.id.size(), row.nonce.data(), f.key.data()) != 0) {
        state.SkipWithError("raw decrypt failed");
      }
      plains.push_back(std::move(plain));
    }
    benchmark::DoNotOptimize(plains);
  }
}

// A session of its own on a vault of `records` records, unlocked.
struct ReadFixture {
  std::string path;
  std::unique_ptr<VaultSession> session;
};

ReadFixture& read_fixture(size_t records, KdfParams kdf = KdfParams{8192, 1, 1}) {
  static std::map<std::pair<size_t, uint32_t>, std::unique_ptr<ReadFixture>> all;
  auto& slot = all[{records, kdf.memory_kib}];
  if (!slot) {
    slot = std::make_unique<ReadFixture>();
    slot->path = temp_dir() + "/session-read.sqlite";
    slot->session = std::make_unique<VaultSession>(slot->path, kdf);
    if (!slot->session->create_vault(kPassword).ok() ||
        !slot->session->write_snapshot(fixture(records).snapshot, {}).ok()) {
      std::fprintf(stderr, "benchmark session refused\n");
      std::exit(1);
    }
  }
  return *slot;
}

void BM_ReadSnapshotChanged(benchmark::State& state) {
  ReadFixture& f = read_fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const bool committed = tarnu::bench::commit_beside(f.path);
    state.ResumeTiming();
    if (!committed) state.SkipWithError("the commit beside did not show");
    Result<vault::Snapshot> s = f.session->read_snapshot();
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

// One record's plaintext ({"kind": ..., "data": ...}, as every save
// writes it) read into its list by the records' own typed readers.
bool raw_add_record(vault::Snapshot& s, std::string_view text) {
  json::Reader r(text);
  std::string key, kind;
  if (!r.begin_object().ok() || !r.next_key(key).ok() || !r.object_colon().ok() || !r.read_string(kind).ok() ||
      !r.next_key(key).ok() || !r.object_colon().ok()) {
    return false;
  }
  if (kind == "Entity") {
    Result<domain::Entity> e = json::read_record<domain::Entity>(r);
    if (!e.ok()) return false;
    s.entities.push_back(std::move(e).value());
  } else if (kind == "Relation") {
    Result<domain::Relation> rel = json::read_record<domain::Relation>(r);
    if (!rel.ok()) return false;
    s.relations.push_back(std::move(rel).value());
  } else {
    return false;
  }
  Result<bool> more = r.next_key(key);
  return more.ok() && !*more && r.end_object().ok();
}

// What read_snapshot does with the database, with SQLite, libsodium and
// RapidJSON alone: the header's vault id and every row in one read
// transaction, in the table's order, sorted by id; the manifest decrypted
// and each of its pairs compared with its row's id and SHA-256 digest;
// every other row decrypted, read into the snapshot and the snapshot
// validated.
Result<vault::Snapshot> raw_read_verified(const std::string& path, const SecretKey& key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string vault_id;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT vault_id FROM vault_meta", -1, &q, nullptr);
  if (sqlite3_step(q) == SQLITE_ROW) vault_id = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
  sqlite3_finalize(q);
  std::vector<RawRow> rows = raw_rows_by_id(db);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  std::string associated = std::string(kRecordLabel) + vault_id + ":";
  const size_t prefix = associated.size();
  std::vector<uint8_t> plain;
  const auto open = [&](const RawRow& row) {
    associated.resize(prefix);
    associated += row.id;
    plain.resize(row.ciphertext.size() - 16);
    unsigned long long m = 0;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &m, nullptr, row.ciphertext.data(),
                                                      row.ciphertext.size(),
                                                      reinterpret_cast<const uint8_t*>(associated.data()),
                                                      associated.size(), row.nonce.data(), key.data()) == 0;
  };
  const auto manifest = std::find_if(rows.begin(), rows.end(), [](const RawRow& r) { return r.id == "manifest"; });
  if (manifest == rows.end() || !open(*manifest)) return fail("raw: no manifest");
  rapidjson::Document listed;
  listed.Parse(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (listed.HasParseError() || !listed.IsObject()) return fail("raw: broken manifest");
  const rapidjson::Value& pairs = listed["recordHashes"];
  if (!pairs.IsArray() || pairs.Size() + 1 != rows.size()) return fail("raw: manifest mismatch");
  rapidjson::SizeType next = 0;
  for (const RawRow& row : rows) {
    if (&row == &*manifest) continue;
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    crypto_hash_sha256_update(&hash, row.nonce.data(), row.nonce.size());
    crypto_hash_sha256_update(&hash, row.ciphertext.data(), row.ciphertext.size());
    crypto_hash_sha256_final(&hash, digest);
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    const rapidjson::Value& pair = pairs[next++];
    if (row.id != pair[0].GetString() || std::strcmp(hex, pair[1].GetString()) != 0) {
      return fail("raw: manifest mismatch");
    }
  }
  vault::Snapshot s;
  s.revision = listed["revision"].GetUint64();
  for (const RawRow& row : rows) {
    if (&row == &*manifest) continue;
    if (!open(row) ||
        !raw_add_record(s, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size())))
      return fail("raw: broken record");
  }
  if (Result<void> valid = vault::validate_snapshot(s); !valid.ok()) return valid.take_error();
  return s;
}

void BM_RawReadVerified(benchmark::State& state) {
  ReadFixture& f = read_fixture(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Result<vault::Snapshot> s = raw_read_verified(f.path, *f.session->vault_key());
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

// read_snapshot while the kept vault answers: a copy of it.
void BM_ReadSnapshotKept(benchmark::State& state) {
  ReadFixture& f = read_fixture(static_cast<size_t>(state.range(0)));
  (void)f.session->read_snapshot();
  for (auto _ : state) {
    Result<vault::Snapshot> s = f.session->read_snapshot();
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

void BM_CopySnapshot(benchmark::State& state) {
  ReadFixture& f = read_fixture(static_cast<size_t>(state.range(0)));
  const vault::Snapshot kept = *f.session->read_snapshot();
  for (auto _ : state) {
    vault::Snapshot copy = kept;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_Unlock(benchmark::State& state) {
  static const std::string path = [] {
    const std::string p = temp_dir() + "/unlock.sqlite";
    VaultSession session(p);
    (void)session.create_vault(kPassword);
    (void)session.write_snapshot(graph_vault(100), {});
    return p;
  }();
  VaultSession session(path);
  for (auto _ : state) {
    if (!session.unlock_with_password(kPassword).ok()) state.SkipWithError("unlock failed");
  }
}

void BM_RawArgon2id(benchmark::State& state) {
  uint8_t salt[16] = {1};
  uint8_t out[32];
  for (auto _ : state) {
    argon2id_hash_raw(3, 65536, 4, kPassword, std::strlen(kPassword), salt, sizeof salt, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
}

// An unlock of the largest vault under the cost of every new vault, against
// one argon2id_hash_raw call of that cost and the raw read.
void BM_UnlockVault(benchmark::State& state) {
  ReadFixture& f = read_fixture(static_cast<size_t>(state.range(0)), kNewVaultKdf);
  for (auto _ : state) {
    Result<vault::Snapshot> s = f.session->unlock_with_password(kPassword);
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

void BM_RawUnlock(benchmark::State& state) {
  ReadFixture& f = read_fixture(static_cast<size_t>(state.range(0)), kNewVaultKdf);
  (void)f.session->unlock_with_password(kPassword);
  const KdfParams kdf = f.session->header()->kdf_params;
  const std::vector<uint8_t> salt = f.session->header()->salt;
  uint8_t out[32];
  for (auto _ : state) {
    argon2id_hash_raw(kdf.iterations, kdf.memory_kib, kdf.lanes, kPassword, std::strlen(kPassword), salt.data(),
                      salt.size(), out, sizeof out);
    benchmark::DoNotOptimize(out);
    Result<vault::Snapshot> s = raw_read_verified(f.path, *f.session->vault_key());
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_StoreSave)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawSave)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_StoreLoad)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawLoad)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadSnapshotChanged)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawReadVerified)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadSnapshotKept)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySnapshot)
    ->Arg(tarnu::bench::scaled(1000, 30))
    ->Arg(tarnu::bench::scaled(10000, 30))
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RawArgon2id)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_UnlockVault)
    ->Arg(tarnu::bench::scaled(50000, 30))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RawUnlock)->Arg(tarnu::bench::scaled(50000, 30))->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();


// Peak resident memory of one load, in a child of its own so that nothing
// the benchmarks left behind counts.
void print_load_memory(size_t records) {
  Fixture& f = fixture(records);
  const std::string path = f.dir + "/memory.sqlite";
  {
    Result<VaultDatabase> db = open_vault_database(path);
    (void)replace_vault_rows(*db, f.header, *encrypt_records(f.key, f.vault_id, f.snapshot));
  }
  const size_t plaintext = f.plaintext_bytes;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto status_kib = [](const char* key) {
      std::ifstream in("/proc/self/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
      }
      return 0L;
    };
    ::malloc_trim(0);                               // the heap kept from the benchmarks is not the load's
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const long before = status_kib("VmRSS:");
    {
      Result<VaultDatabase> db = open_vault_database(path);
      Result<std::optional<StoredVault>> stored = load_vault_rows(*db);
      db->close();
      Result<vault::Snapshot> s = decrypt_records(f.key, f.vault_id, (*stored)->records);
      benchmark::DoNotOptimize(s);
    }
    const long peak = status_kib("VmHWM:");
    std::printf("load of %zu records: peak memory %.1f MiB for %.1f MiB of plaintext (%.2fx)\n", records,
                (peak - before) / 1024.0, plaintext / 1048576.0, (peak - before) * 1024.0 / plaintext);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  using tarnu::bench::Ratio;
  // The names of the ratios by size, kept for the whole run.
  static std::vector<std::string> texts;
  texts.reserve(64);
  const auto text = [](std::string t) { return texts.emplace_back(std::move(t)).c_str(); };
  std::vector<Ratio> ratios;
  for (const std::string n : {"1000", "10000", "50000"}) {
    const auto add = [&](const std::string& what, const char* a, const char* b, const char* target) {
      ratios.push_back({text(what), text(std::string(a) + "/" + n), text(std::string(b) + "/" + n), target});
    };
    add("save " + n + " / raw", "BM_StoreSave", "BM_RawSave", "<= 1.5");
    add("load " + n + " (rows, manifest, decrypt) / raw", "BM_StoreLoad", "BM_RawLoad", "<= 1.5");
    add("read_snapshot " + n + ", changed beside / raw read", "BM_ReadSnapshotChanged", "BM_RawReadVerified",
        "shown");
    add("read_snapshot " + n + ", kept / copy", "BM_ReadSnapshotKept", "BM_CopySnapshot", "shown");
  }
  ratios.push_back({"unlock 100 records / argon2id_hash_raw", "BM_Unlock", "BM_RawArgon2id", "<= 1.05"});
  ratios.push_back({"unlock 50000 / argon2id + raw read", "BM_UnlockVault/50000", "BM_RawUnlock/50000", "shown"});
  const int status = tarnu::bench::run_with_ratios(
      argc, argv, [] { std::printf("store against raw libsodium + SQLite\n"); }, ratios);
  print_load_memory(tarnu::bench::scaled(50000));
  return status;
}
