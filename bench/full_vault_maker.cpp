// tarnu_full_vault_maker: writes the generated vault of the full-vault
// benchmark (bench/full_vault.sh) and tells whether it could be saved.
//
//   tarnu_full_vault_maker <database path> <entities> <transactions> <password>
//
// The vault is created at the real key-derivation cost and saved once with
// `entities` generated entities (three fields each) and `transactions`
// generated transactions. Prints one JSON line: {"saved":…,"error":…,
// "snapshotBytes":…,"backupBytes":…}, the snapshot's compact JSON and the
// backup document its rows would make. Exits 0 unless the vault could not
// even be created.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "generated_vault.hpp"
#include "json/writer.hpp"
#include "store/backup_size.hpp"
#include "store/record_codec.hpp"
#include "store/vault_header.hpp"
#include "store/vault_session.hpp"

int main(int argc, char** argv) {
  using namespace tarnu;
  if (argc != 5) {
    std::cerr << "usage: tarnu_full_vault_maker <database path> <entities> <transactions> <password>\n";
    return 2;
  }
  const std::string path = argv[1];
  const size_t entities = std::strtoull(argv[2], nullptr, 10);
  const size_t transactions = std::strtoull(argv[3], nullptr, 10);
  const std::string password = argv[4];

  vault::Snapshot snapshot = bench::make_vault(entities, 0, 0, transactions);
  std::string text;
  json::write_record(text, snapshot);

  // The backup the rows would make, counted under a throwaway key.
  size_t backup_bytes = 0;
  {
    Result<store::NewVault> made =
        store::make_vault_header(store::bytes_of("size only"), store::KdfParams{8192, 1, 1});
    if (!made.ok()) return std::cerr << made.error() << "\n", 1;
    Result<std::vector<store::EncryptedRecord>> rows =
        store::encrypt_records(made->vault_key, made->header.vault_id, snapshot);
    if (rows.ok()) backup_bytes = store::backup_document_size(made->header, *rows);
  }

  store::VaultSession session(path);
  if (Result<void> created = session.create_vault(password); !created.ok()) {
    std::cerr << created.error() << "\n";
    return 1;
  }
  Result<vault::Snapshot> saved = session.write_snapshot(std::move(snapshot), {});
  std::string line;
  json::CompactWriter w(line);
  w.begin_object();
  w.key("saved");
  w.boolean(saved.ok());
  w.key("error");
  w.string(saved.ok() ? std::string() : saved.error());
  w.key("snapshotBytes");
  w.u64(text.size());
  w.key("backupBytes");
  w.u64(backup_bytes);
  w.end_object();
  std::cout << line << std::endl;
  return 0;
}
