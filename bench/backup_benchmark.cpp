// Export and restore of an encrypted backup of a vault of 50,000 records
// (20,000 entities, 20,000 relations, 7,000 events, 3,000 transactions)
// under the cost of every new vault, step by step: export = read and
// verify (after another connection committed, so the vault is read,
// verified, decrypted, parsed and validated; and while the session keeps
// it, which the whole export below meets), load the rows, write the
// document; restore = parse, derive the key, verify, copy the former
// database, replace the rows; and each whole operation. Writing the
// document is held against RapidJSON's Writer writing the same document
// from the same structs (target at most 1.5x). Times are medians of CPU
// time over 15 interleaved repetitions, the ratio's spread beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commit_beside.hpp"
#include "generated_vault.hpp"
#include "platform/files.hpp"
#include "rapidjson_reference.hpp"
#include "store/backup.hpp"
#include "store/backup_size.hpp"
#include "store/database.hpp"
#include "store/record_codec.hpp"
#include "store/vault_header.hpp"

namespace tarnu::bench {
namespace {

using namespace tarnu::store;

// Builds one encrypted vault in a temporary directory and times each stage of exporting and
// restoring it. All benchmarks share the Fixture behind fixture(), which holds the session, the
// rows as a Backup, its JSON document and the unwrapped key, so that a stage can start from ready
// input without paying for the stages before it. main's first callback builds it before the timed
// runs and compares the RapidJSON reference with the document. Restores go to targets of their own
// within that directory, leaving the source vault in place. The last callback prints the medians
// by benchmark name.
constexpr const char* kPassword = "benchmark master password";

std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnu-backup-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string, which
  // then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The members are initialized in the order of their declaration, before the constructor's body:
// dir has to stand before session, whose path is made from it. The body then fills backup,
// document and key in turn, each from the one before or from the stored rows.
struct Fixture {
  Fixture() {
    if (!session.create_vault(kPassword).ok()) std::abort();
    Result<vault::Snapshot> saved =
        session.write_snapshot(make_vault(tarnu::bench::scaled(20000), tarnu::bench::scaled(20000),
                                          tarnu::bench::scaled(7000), tarnu::bench::scaled(3000)),
                               {});
    if (!saved.ok()) {
      std::fprintf(stderr, "benchmark vault refused: %s\n", saved.error().c_str());
      std::abort();
    }
    Result<StoredVault> stored = load_stored_vault(session.db_path());
    // The backup is put together from the stored rows as they are, still encrypted, so the writing
    // benchmarks and the reference work from the same structs.
    backup = Backup{std::string(kBackupFormat), kBackupVersion, stored->header, stored->records};
    document = write_backup_json(backup);
    // Unwrapped once here, so that BM_RestoreVerify can decrypt without the cost of the key
    // derivation. The field is optional because no key exists until the vault's header has been
    // loaded.
    key.emplace(std::move(unwrap_vault_key(backup.meta, bytes_of(kPassword))).value());
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  std::string dir = make_temp_dir();
  VaultSession session{dir + "/tarnu.sqlite"};  // the cost of every new vault
  Backup backup;
  std::string document;
  std::optional<SecretKey> key;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Deletes the copies a restore sets aside, known by the mark in their file names; the database
// itself stays. BM_Restore calls it with the clock stopped.
void remove_before_restore_copies(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".before-restore-") != std::string::npos)
      std::filesystem::remove(e.path());
  }
}

// --- Export

void BM_ExportReadAndVerify(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A commit from another connection makes the vault the session keeps out of date, so the read
    // below does the full work. Without it, later iterations would time the kept vault instead,
    // hence the error when it does not show.
    const bool committed = commit_beside(fixture().session.db_path());
    state.ResumeTiming();
    if (!committed) state.SkipWithError("the commit beside did not show");
    // Reading after each commit also leaves the session up to date for the benchmarks interleaved
    // with this one.
    Result<vault::Snapshot> s = fixture().session.read_snapshot();
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

// The read before the loop is not timed; it makes the session hold the vault. The viewer does
// nothing, so what is timed is the session's own work in handing out a vault it keeps.
void BM_ExportReadKept(benchmark::State& state) {
  (void)fixture().session.read_snapshot();
  for (auto _ : state) {
    Result<void> viewed = fixture().session.view_snapshot([](const vault::Snapshot&) -> Result<void> { return {}; });
    if (!viewed.ok()) state.SkipWithError(viewed.error().c_str());
  }
}

void BM_ExportLoadRows(benchmark::State& state) {
  for (auto _ : state) {
    // Reads by path, beside the session, and yields encrypted rows: no key takes part.
    Result<StoredVault> rows = load_stored_vault(fixture().session.db_path());
    if (!rows.ok()) state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows);
  }
}

void BM_ExportWriteDocument(benchmark::State& state) {
  const Backup& backup = fixture().backup;
  size_t size = 0;
  for (auto _ : state) {
    std::string text = write_backup_json(backup);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The document has the same length each time, so the last size times the iterations is the
  // total.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The same document written by RapidJSON's Writer from the same structs,
// byte for byte what write_backup_json writes (main checks it): the work
// a hand-written writer of this one record would do.
void write_bytes(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::vector<uint8_t>& bytes) {
  w.StartArray();
  // Each byte is written as a decimal number, not as a character: the bytes 7 and 255 become
  // [7,255]. A byte therefore takes up to four characters with its comma, which makes these arrays
  // the bulk of the work.
  for (uint8_t b : bytes) w.Uint(b);
  w.EndArray();
}

// The order of the keys is part of the format compared in main: moving one here makes the
// documents differ and stops the program. The wrapped key in the header has the same shape as a
// record and is written by this function too.
void write_row(rapidjson::Writer<rapidjson::StringBuffer>& w, const EncryptedRecord& row) {
  w.StartObject();
  w.Key("id");
  w.String(row.id.data(), static_cast<rapidjson::SizeType>(row.id.size()));
  w.Key("nonce");
  write_bytes(w, row.nonce);
  w.Key("ciphertext");
  write_bytes(w, row.ciphertext);
  w.EndObject();
}

void write_text(rapidjson::Writer<rapidjson::StringBuffer>& w, const std::string& text) {
  // Passing the length spares a search for the terminator and keeps any zero byte within the text.
  w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

std::string rapidjson_backup_document(const Backup& backup) {
  rapidjson::StringBuffer buffer;
  // Room for the document is reserved first, so that growing the buffer step by step does not
  // weigh on the reference.
  buffer.Reserve(backup_document_size(backup.meta, backup.records));
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  const VaultMeta& meta = backup.meta;
  w.StartObject();
  w.Key("format");
  write_text(w, backup.format);
  w.Key("version");
  w.Uint(backup.version);
  w.Key("meta");
  w.StartObject();
  w.Key("vaultId");
  write_text(w, meta.vault_id);
  w.Key("formatVersion");
  w.Uint(meta.format_version);
  w.Key("kdfName");
  write_text(w, meta.kdf_name);
  w.Key("kdfParams");
  w.StartObject();
  w.Key("memoryKib");
  w.Uint(meta.kdf_params.memory_kib);
  w.Key("iterations");
  w.Uint(meta.kdf_params.iterations);
  w.Key("lanes");
  w.Uint(meta.kdf_params.lanes);
  w.EndObject();
  w.Key("salt");
  write_bytes(w, meta.salt);
  w.Key("cipherSuite");
  write_text(w, meta.cipher_suite);
  w.Key("wrappedKey");
  write_row(w, meta.wrapped_key);
  w.EndObject();
  w.Key("records");
  w.StartArray();
  for (const EncryptedRecord& row : backup.records) write_row(w, row);
  w.EndArray();
  w.EndObject();
  // Copies the text out of the buffer to return a std::string as write_backup_json does; the copy
  // counts in the reference's time.
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_RapidJsonWriteDocument(benchmark::State& state) {
  const Backup& backup = fixture().backup;
  size_t size = 0;
  for (auto _ : state) {
    std::string text = rapidjson_backup_document(backup);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Goes through the shared session, so it covers the read, the loading of the rows and the writing
// in one call.
void BM_Export(benchmark::State& state) {
  for (auto _ : state) {
    Result<std::string> text = export_encrypted_backup(fixture().session);
    if (!text.ok()) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}

// --- Restore

void BM_RestoreParse(benchmark::State& state) {
  for (auto _ : state) {
    Result<Backup> b = read_backup_text(fixture().document);
    if (!b.ok()) state.SkipWithError(b.error().c_str());
    benchmark::DoNotOptimize(b);
  }
}

void BM_RestoreDeriveKey(benchmark::State& state) {
  for (auto _ : state) {
    // Starts from the header and the password each time, so every iteration pays for the whole
    // derivation as well as the unwrapping.
    Result<SecretKey> key = unwrap_vault_key(fixture().backup.meta, bytes_of(kPassword));
    if (!key.ok()) state.SkipWithError(key.error().c_str());
    benchmark::DoNotOptimize(key);
  }
}

void BM_RestoreVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    // Takes the key the fixture unwrapped and the rows in memory, so neither the password nor the
    // disk enters the time.
    Result<vault::Snapshot> s = decrypt_records(*f.key, f.backup.meta.vault_id, f.backup.records);
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}

void BM_RestoreCopy(benchmark::State& state) {
  const std::string target = fixture().dir + "/copy.sqlite";
  for (auto _ : state) {
    if (!platform::copy_file_privately(fixture().session.db_path(), target)) state.SkipWithError("copy failed");
    state.PauseTiming();
    // Removed with the clock stopped, so each copy starts with no file at the target.
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
}

void BM_RestoreReplace(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string target = f.dir + "/replaced.sqlite";
  for (auto _ : state) {
    // Opening the database is timed with the replacement. The file stays between iterations and
    // repetitions: only the very first finds none, and the later ones replace the rows of the one
    // before.
    Result<VaultDatabase> db = open_vault_database(target);
    // The database is used only when it opened, since the second operand is skipped otherwise.
    if (!db.ok() || !replace_vault_rows(*db, f.backup.meta, f.backup.records).ok())
      state.SkipWithError("replace failed");
  }
}

void BM_Restore(benchmark::State& state) {
  Fixture& f = fixture();
  // A session of its own, in a subdirectory, keeps the restore away from the fixture's vault. It
  // is made anew for each repetition, outside the timed loop, while the database restored earlier
  // remains on disk.
  VaultSession target(f.dir + "/restored/tarnu.sqlite");
  for (auto _ : state) {
    Result<vault::Snapshot> s = restore_encrypted_backup(target, f.document, kPassword);
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    state.PauseTiming();
    // Without this the copies would pile up, one large file after another, over the repetitions.
    remove_before_restore_copies(f.dir + "/restored");
    state.ResumeTiming();
  }
}

// Process CPU time counts the work of all the process's threads, where the default counts the
// benchmark's own thread alone.
BENCHMARK(BM_ExportReadAndVerify)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(2))
    ->MeasureProcessCPUTime();
// Given no iteration count, so the library chooses one large enough for a steady time; the
// costlier steps below have theirs fixed.
BENCHMARK(BM_ExportReadKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportLoadRows)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_ExportWriteDocument)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(4));
BENCHMARK(BM_RapidJsonWriteDocument)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(4));
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_RestoreParse)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_RestoreDeriveKey)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(tarnu::bench::times(2))
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RestoreVerify)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_RestoreCopy)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_RestoreReplace)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2));
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(tarnu::bench::times(2))->MeasureProcessCPUTime();

}  // namespace
}  // namespace tarnu::bench

int main(int argc, char** argv) {
  using namespace tarnu::bench;
  return run_with_ratios(
      argc, argv,
      [] {
        // This first call builds the fixture, which keeps that cost out of the first benchmark to
        // run.
        const Fixture& f = fixture();
        // The ratio means something only when both writers produce the same bytes. std::exit still
        // destroys the static fixture, so the temporary directory is removed on this path too.
        if (rapidjson_backup_document(f.backup) != f.document) {
          std::fprintf(stderr, "the RapidJSON reference writes another document\n");
          std::exit(1);
        }
        std::printf("vault of 50,000 records; backup document %.1f MiB, %zu rows\n", f.document.size() / 1048576.0,
                    f.backup.records.size());
      },
      {{"write the document / RapidJSON Writer", "BM_ExportWriteDocument", "BM_RapidJsonWriteDocument", "<= 1.5"}},
      [](RatioReporter& samples) {
        // The names have to match the registered functions exactly, as they are the keys of the
        // samples. This table is printed after a measuring run only; under --check the program
        // returns before it.
        const struct {
          const char* what;
          const char* name;
        } steps[] = {
            {"export: read and verify, changed beside", "BM_ExportReadAndVerify"},
            {"export: read and verify, kept", "BM_ExportReadKept"},
            {"export: load the rows", "BM_ExportLoadRows"},
            {"export: write the document", "BM_ExportWriteDocument"},
            {"export, whole (the vault kept)", "BM_Export"},
            {"restore: parse", "BM_RestoreParse"},
            {"restore: derive the key (Argon2id, 64 MiB)", "BM_RestoreDeriveKey"},
            {"restore: verify", "BM_RestoreVerify"},
            {"restore: copy the former database", "BM_RestoreCopy"},
            {"restore: replace the rows", "BM_RestoreReplace"},
            {"restore, whole", "BM_Restore"},
        };
        std::printf("\nsteps (median CPU time per call, its spread)\n");
        for (const auto& step : steps) {
          // A benchmark left out by a filter gets an empty list here, and its row shows zero for
          // both the median and the spread.
          const std::vector<double>& t = samples.times[step.name];
          // The figures are in milliseconds because every benchmark above is registered with that
          // unit. Quartiles of 90 and 110 around a median of 100 give a spread of 0.1, printed as
          // 10%.
          std::printf("  %-44s %9.2f ms  +-%.0f%%\n", step.what, median(t), 100 * relative_spread(t));
        }
      });
}
