// A save that changes one record, and one that changes 1% of the records,
// through the whole write_snapshot (guard, save rules, validation, finding
// the changed records against the kept vault, encoding them, encrypting
// every row afresh, the manifest, replacing every row in one transaction),
// against SQLite and libsodium alone doing what such a save must: encode
// the changed records (with the same record writer), encrypt every row
// under a fresh random id and nonce, hash every row for the manifest and
// encrypt it, and delete and insert every row in one transaction, in
// ascending storage-id order as the store does, on a file with the store's
// journal settings. Vaults of 10,000 and 50,000 records
// (a third entities, the rest relations) and the full vault (20,000
// entities with three fields each beside 38,400 transactions), whose kept
// record texts are printed in size.
//
// Both sides count the CPU time of the whole process (the store validates
// and hashes on threads beside the caller's); ratios are of medians over
// interleaved repetitions, printed with their spread.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "generated_vault.hpp"
#include "graph_vault.hpp"
#include "raw_store.hpp"
#include "json/writer.hpp"
#include "store/vault_session.hpp"

namespace {

using namespace tarnu;
using namespace tarnu::store;
using tarnu::bench::graph_vault;
using tarnu::bench::raw_open;

const char* kPassword = "benchmark master password";
const char* kVaultId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

std::string temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-store-write-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

size_t record_count(const vault::Snapshot& s) {
  return s.entities.size() + s.relations.size() + s.ledger_accounts.size() + s.transactions.size();
}

// The records a save changes: `count` of the entities and relations,
// spread evenly over them (transactions are never changed in place).
// Entities are renamed, relations get a note.
template <class Visit>
void each_changed(vault::Snapshot& s, size_t count, Visit&& visit) {
  const size_t open = s.entities.size() + s.relations.size();
  const size_t stride = std::max<size_t>(1, open / std::max<size_t>(1, count));
  for (size_t at = 0, done = 0; at < open && done < count; at += stride, ++done) {
    if (at < s.entities.size()) {
      visit(0, at);
    } else {
      visit(1, at - s.entities.size());
    }
  }
}

void change(vault::Snapshot& s, size_t count, size_t round) {
  const std::string mark = " (round " + std::to_string(round) + ")";
  each_changed(s, count, [&](size_t kind, size_t i) {
    if (kind == 0) s.entities[i].name = "Renamed" + mark;
    if (kind == 1) s.relations[i].note = "Noted" + mark;
  });
}

// One vault per size: its snapshot, and for the raw side the plaintext of
// every record as the store writes it, in the store's kinds.
struct Vault {
  std::string dir;
  vault::Snapshot snapshot;
  std::vector<std::string> plaintexts;
  std::vector<size_t> first_of_kind;  // where entities, relations, ledger accounts, transactions begin
  SecretKey key = SecretKey::random();
};

template <class T>
void append_encoded(std::string& out, std::string_view kind, const T& record) {
  json::CompactWriter w(out);
  w.begin_object();
  w.key("kind");
  w.string(kind);
  w.key("data");
  json::RecordOf<T>::write(w, record);
  w.end_object();
}

Vault& vault_of(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Vault>> all;
  auto& slot = all[name];
  if (!slot) {
    slot = std::make_unique<Vault>();
    slot->dir = temp_dir();
    slot->snapshot = name == "full"
                         ? bench::make_vault(tarnu::bench::scaled(20000), 0, 0, tarnu::bench::scaled(38400))
                         : graph_vault(tarnu::bench::scaled(std::stoul(name)));
    const vault::Snapshot& s = slot->snapshot;
    const auto encode_all = [&](const auto& list, std::string_view kind) {
      slot->first_of_kind.push_back(slot->plaintexts.size());
      for (const auto& record : list) {
        slot->plaintexts.emplace_back();
        append_encoded(slot->plaintexts.back(), kind, record);
      }
    };
    encode_all(s.entities, "Entity");
    encode_all(s.relations, "Relation");
    encode_all(s.ledger_accounts, "LedgerAccount");
    encode_all(s.transactions, "Transaction");
  }
  return *slot;
}

// --- The store ---------------------------------------------------------------------

void store_save(benchmark::State& state, const std::string& name, size_t changes) {
  Vault& v = vault_of(name);
  const std::string path = v.dir + "/session-" + std::to_string(changes) + ".sqlite";
  std::filesystem::remove(path);
  VaultSession session(path, KdfParams{8192, 1, 1});
  (void)session.create_vault(kPassword);
  Result<vault::Snapshot> current = session.write_snapshot(v.snapshot, {});
  if (!current.ok()) {
    state.SkipWithError(current.error().c_str());
    return;
  }
  size_t round = 0;
  for (auto _ : state) {
    // What the page sends: the vault as last saved, with its changes.
    state.PauseTiming();
    vault::Snapshot next = *current;
    change(next, changes, ++round);
    state.ResumeTiming();
    current = session.write_snapshot(std::move(next), {});
    if (!current.ok()) {
      state.SkipWithError(current.error().c_str());
      return;
    }
  }
  state.counters["kept_text_MiB"] = static_cast<double>(session.kept_text_bytes()) / 1048576.0;
}

// --- SQLite and libsodium alone ----------------------------------------------------

struct RawRow {
  std::string id;
  uint8_t nonce[24];
  std::vector<uint8_t> ciphertext;
};

void seal(RawRow& row, const std::string& prefix, std::string_view plaintext, const SecretKey& key) {
  const std::string associated = prefix + row.id;
  row.ciphertext.resize(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      row.ciphertext.data(), &n, reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const uint8_t*>(associated.data()), associated.size(), nullptr, row.nonce, key.data());
}

// One save of the raw side: the changed records encoded, every row sealed
// afresh, the manifest, every row replaced. False when SQLite refused.
bool raw_round(const Vault& v, const std::string& path, const std::string& prefix, vault::Snapshot& records,
               std::vector<std::string>& plaintexts, size_t changes, size_t round) {
  bool written = true;
  change(records, changes, round);
  // Only the changed records are encoded.
  each_changed(records, changes, [&](size_t kind, size_t i) {
    std::string& out = plaintexts[v.first_of_kind[kind] + i];
    out.clear();
    if (kind == 0) {
      append_encoded(out, "Entity", records.entities[i]);
    } else {
      append_encoded(out, "Relation", records.relations[i]);
    }
  });
  // Every row under a fresh id and nonce, drawn in one block.
  std::vector<uint8_t> random(plaintexts.size() * 40);
  randombytes_buf(random.data(), random.size());
  std::vector<RawRow> rows(plaintexts.size() + 1);
  for (size_t i = 0; i < plaintexts.size(); ++i) {
    char id[33];
    sodium_bin2hex(id, sizeof id, &random[i * 40], 16);
    rows[i].id.assign(id, 32);
    std::copy_n(&random[i * 40 + 16], 24, rows[i].nonce);
    seal(rows[i], prefix, plaintexts[i], v.key);
  }
  // The manifest: every row's id and SHA-256 of nonce and ciphertext, by id.
  std::vector<std::pair<std::string, std::string>> hashes;
  hashes.reserve(plaintexts.size());
  for (size_t i = 0; i < plaintexts.size(); ++i) {
    crypto_hash_sha256_state h;
    crypto_hash_sha256_init(&h);
    crypto_hash_sha256_update(&h, rows[i].nonce, 24);
    crypto_hash_sha256_update(&h, rows[i].ciphertext.data(), rows[i].ciphertext.size());
    uint8_t digest[32];
    crypto_hash_sha256_final(&h, digest);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, 32);
    hashes.emplace_back(rows[i].id, std::string(hex, 64));
  }
  std::sort(hashes.begin(), hashes.end());
  std::string manifest = "{\"revision\":" + std::to_string(round) + ",\"recordHashes\":[";
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0) manifest += ',';
    manifest += "[\"" + hashes[i].first + "\",\"" + hashes[i].second + "\"]";
  }
  manifest += "]}";
  RawRow& last = rows.back();
  last.id = "manifest";
  randombytes_buf(last.nonce, sizeof last.nonce);
  seal(last, prefix, manifest, v.key);
  // Every row replaced in one transaction, in ascending storage-id order
  // as the store inserts them.
  std::vector<const RawRow*> by_id(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) by_id[i] = &rows[i];
  std::sort(by_id.begin(), by_id.end(), [](const RawRow* a, const RawRow* b) { return a->id < b->id; });
  sqlite3* db = raw_open(path);
  sqlite3_exec(db, "BEGIN IMMEDIATE;DELETE FROM encrypted_records", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO encrypted_records VALUES (?1,?2,?3)", -1, &insert, nullptr);
  for (const RawRow* at : by_id) {
    const RawRow& row = *at;
    sqlite3_bind_text(insert, 1, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, row.nonce, 24, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, row.ciphertext.data(), static_cast<int>(row.ciphertext.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) written = false;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return written;
}

void raw_save(benchmark::State& state, const std::string& name, size_t changes) {
  Vault& v = vault_of(name);
  const std::string path = v.dir + "/raw-" + std::to_string(changes) + ".sqlite";
  std::filesystem::remove(path);
  vault::Snapshot records = v.snapshot;
  std::vector<std::string> plaintexts = v.plaintexts;
  const std::string prefix = std::string("tarnu-vault-record-v1:") + kVaultId + ":";
  // As on the store's side, the timed saves replace the rows of a vault
  // already written (deleting them is part of every save), not an empty
  // table.
  size_t round = 0;
  if (!raw_round(v, path, prefix, records, plaintexts, changes, round)) {
    state.SkipWithError("raw insert failed");
    return;
  }
  for (auto _ : state) {
    if (!raw_round(v, path, prefix, records, plaintexts, changes, ++round)) {
      state.SkipWithError("raw insert failed");
      return;
    }
  }
}

struct Size {
  const char* name;   // the vault
  const char* label;  // as printed
};
constexpr Size kSizes[] = {{"10000", "10,000 records"}, {"50000", "50,000 records"}, {"full", "full vault"}};

std::vector<std::string>& names() {
  static std::vector<std::string> all;
  return all;
}

const char* keep_name(std::string name) {
  names().push_back(std::move(name));
  return names().back().c_str();
}

}  // namespace

int main(int argc, char** argv) {
  names().reserve(64);  // the ratio table points into these
  std::vector<bench::Ratio> ratios;
  for (const Size& size : kSizes) {
    const size_t records = record_count(vault_of(size.name).snapshot);
    const struct {
      const char* what;
      size_t count;
    } changes[] = {{"one record", 1}, {"1% of records", std::max<size_t>(1, records / 100)}};
    for (const auto& c : changes) {
      const std::string suffix = std::string("/") + size.name + "/" + (c.count == 1 ? "one" : "1pct");
      const char* store = keep_name("BM_WriteSnapshot" + suffix);
      const char* raw = keep_name("BM_RawChangedSave" + suffix);
      const std::string vault_name = size.name;
      const size_t count = c.count;
      benchmark::RegisterBenchmark(store,
                                   [vault_name, count](benchmark::State& s) { store_save(s, vault_name, count); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
      benchmark::RegisterBenchmark(raw, [vault_name, count](benchmark::State& s) { raw_save(s, vault_name, count); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
      ratios.push_back(bench::Ratio{keep_name(std::string("save changing ") + c.what + ", " + size.label + " / raw"),
                                    store, raw, "shown"});
    }
  }
  return bench::run_with_ratios(
      argc, argv,
      [] {
        std::printf("write_snapshot changing one record or 1%% of records against SQLite + libsodium alone\n");
        std::printf("(encode the changed records, encrypt every row afresh, replace every row, the manifest)\n");
      },
      ratios);
}
