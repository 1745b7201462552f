// The save path of the vault session: every save (the page's, a command's
// edit, a sync merge's, the cloud session's) goes through save_over_stored.
//
// What a save promises, and where each promise is kept:
//
//  1. The rows are written in ascending order of their storage ids, and a
//     read hands them back in that order, so every list of a snapshot as
//     read stands in the order of its rows' ids, whatever order it was
//     saved in. (SaveTransaction::replace_rows writes them so,
//     load_vault_rows sorts them so; ReadOrder gives a save that order
//     without reading its rows back.)
//
//  2. A kept record text is found by its slot (its kind's place among the
//     stored kinds, the opaque records after them) and its place in that
//     slot's list, which is the kept snapshot's order of that list:
//     decrypt_records keeps the texts in row order, as it fills the lists,
//     and a save's texts are put in read order by ReadOrder::apply_to_texts
//     in step with the records by ReadOrder::taken. A text is sealed again
//     only for a record equal to the kept record of its id (KeptMatch) and
//     only when the text's id tag is that record's (encode_kind in
//     row_encoder.cpp), so a kept list out of step with its texts fails the
//     save ("加密失败") instead of sealing one record's text in another's
//     place; a slot whose count differs from its list is encoded whole.
//
//  3. What is kept stands for the database only while the file shows the
//     stamp it was kept under (KeptVaultCache::current; read_database_stamp
//     answers none while a journal lies beside the file). Inside the save's
//     IMMEDIATE transaction no other commit can land, so a kept vault whose
//     stamp the file shows is the stored one (KeptVaultCache::take_for_save).
//     The vault a save keeps is confirmed only when the file after the
//     commit is one commit later than before it: exactly this save's commit
//     (is_one_commit_later, below); otherwise it is dropped.
//
//  4. No row survives a save. Every row, the manifest's too, is sealed
//     afresh under a fresh random storage id and nonce even when its text
//     is reused (RowEncoder and RowRandomness in row_encoder.cpp), and
//     replace_rows deletes every row and the header before writing and
//     checks the counts after, so two copies of the file never show which
//     records a save changed. The manifest lists every other row by id and
//     digest (RowEncoder::seal_manifest), and a read checks it before any
//     record is decrypted (open_record_rows in open_rows.cpp).
//
//  5. Nothing refused is written: the snapshot passes validate_snapshot
//     (beside the encoding, encode_while_validating; or before it, when the
//     change says so), the row limits and the backup-size limit before the
//     write, and `before_commit` (a sync run's upload) runs last before the
//     commit, whose refusal rolls the transaction back.
//
//  6. What a crash leaves: the save is one transaction in a rollback
//     journal (journal_mode=DELETE, synchronous=EXTRA, database.cpp), so a
//     crash before the commit has reached the disk leaves the old rows (the
//     journal is rolled back at the next open) and one after it the new,
//     never a mix. A sync run's write carries its mark in the same
//     transaction (SQLite's user_version, SaveTransaction::set_mark), so
//     whether that write landed is read back from the file after a crash.
//     What is kept lives in memory only and goes with the process. A new
//     vault is built under new_vault_path and moved into place only once
//     committed, so a first run cut off leaves no vault.
#include "store/vault_session.hpp"

#include "platform/beside.hpp"
#include "store/backup_size.hpp"
#include "store/database.hpp"
#include "store/read_order.hpp"
#include "store/record_codec.hpp"
#include "vault/save_rules.hpp"
#include "vault/validation.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kTooLargeToBackUp = "记录容量超过限制，未修改数据库";
constexpr const char* kSyncTooLarge = "同步文件超过容量限制";
constexpr const char* kNoHeader = "Vault 缺失库头";

// The rows in place of the stored ones, the mark when given, then
// `before_commit` when given (last before the commit, so that nothing but
// the commit can fail after it), then the commit.
Result<void> write_rows(SaveTransaction& transaction, const VaultMeta& header,
                        const std::vector<EncryptedRecord>& rows, const VaultSession::BeforeCommit& before_commit,
                        std::optional<uint32_t> mark) {
  if (Result<void> written = transaction.replace_rows(header, rows); !written.ok()) return written;
  if (mark) {
    if (Result<void> marked = transaction.set_mark(*mark); !marked.ok()) return marked;
  }
  if (before_commit) {
    if (Result<void> ready = before_commit(); !ready.ok()) return ready;
  }
  return transaction.commit();
}

}  // namespace

Result<vault::Snapshot> VaultSession::kept_or_stored(VaultDatabase& db, const std::optional<DatabaseStamp>& now,
                                                     KeptEncodings& encodings) {
  // Moved out: the save drops what was kept as soon as it has read.
  if (std::optional<KeptVaultCache::Taken> taken = kept_.take_for_save(now)) {
    encodings = std::move(taken->encodings);
    return std::move(taken->snapshot);
  }
  Result<std::optional<StoredVault>> stored = load_vault_rows(db);
  if (!stored.ok()) return stored.take_error();
  if (!stored->has_value()) return fail(kNoHeader);
  encodings = KeptEncodings();
  return decrypt_stored(**stored, encodings);
}

Result<vault::Snapshot> VaultSession::save_over_stored(const Change& change, const char* too_large,
                                                       const BeforeCommit& before_commit,
                                                       std::optional<uint32_t> mark) {
  if (!is_session_active()) return fail(kVaultLocked);
  Result<VaultDatabase> db = open_vault_database(db_path_);
  if (!db.ok()) return db.take_error();
  SaveTransaction transaction(*db);
  if (Result<void> begun = transaction.begin(); !begun.ok()) return begun.take_error();
  // Inside the write transaction no other commit can land: a kept copy
  // whose stamp the database still shows is the stored vault, and this
  // stamp is the one our commit will move on by one. Read through the
  // connection's own file, which keeps its lock.
  const std::optional<DatabaseStamp> before = read_database_stamp(*db, db_path_);
  KeptEncodings stored_texts;
  Result<vault::Snapshot> current = kept_or_stored(*db, before, stored_texts);
  if (!current.ok()) return current;
  Result<std::optional<Changed>> changed_to = change(*current);
  if (!changed_to.ok()) return changed_to.take_error();
  if (!changed_to->has_value()) {
    // Nothing to save: the transaction rolls back, and the vault as read
    // stays kept (it is the stored one while the stamp holds).
    if (before) kept_.keep(*current, *before, std::move(stored_texts));
    return current;
  }
  vault::Snapshot* next = &(*changed_to)->snapshot;
  if (!vault_key_) return fail(kVaultLocked);
  if (!header_) return fail(kVaultMetaMissing);
  // Only the records that differ from the stored ones are encoded; every
  // row is encrypted afresh, so no stored id, nonce or ciphertext outlives
  // this save.
  Result<SavedRows> saved =
      encrypt_saved_records(*vault_key_, header_->vault_id, *next, *current, stored_texts, (*changed_to)->check);
  if (!saved.ok()) return saved.take_error();
  stored_texts = KeptEncodings();
  const std::vector<EncryptedRecord>& rows = saved->rows;
  // Every saved vault must stay restorable from its own backup.
  if (backup_document_size(*header_, rows) > kMaxBackupBytes) {
    return fail(too_large != nullptr ? too_large : kTooLargeToBackUp);
  }
  // The vault the next read answers is made beside SQLite's write of the
  // rows (the longest step by far), and kept once the commit is known to
  // be exactly this save's; a refusal or failure drops it.
  const std::optional<ReadOrder> order = ReadOrder::of(*next, rows);
  Result<void> written;
  try {
    platform::run_beside(
        [&] {
          if (order) kept_.keep_saved(*next, *current, saved->reused, *order, std::move(saved->encodings));
        },
        [&] { written = write_rows(transaction, *header_, rows, before_commit, mark); });
  } catch (...) {
    drop_kept();
    throw;
  }
  if (!written.ok()) {
    drop_kept();
    return written.take_error();
  }
  // The rows are now exactly `next`'s, unless another commit came after.
  const std::optional<DatabaseStamp> after = read_database_stamp(db_path_);
  if (before && after && is_one_commit_later(*before, *after)) {
    kept_.confirm_saved(*after);
  } else {
    drop_kept();
  }
  return std::move(*next);
}

Result<vault::Snapshot> VaultSession::write_snapshot(vault::Snapshot next,
                                                     const std::vector<std::string>& unlink_ids) {
  if (Result<void> unlocked = require_unlocked(); !unlocked.ok()) return unlocked.take_error();
  if (Result<void> valid = vault::validate_snapshot(next); !valid.ok()) return valid.take_error();
  return save_over_stored([&](const vault::Snapshot& stored) -> Result<std::optional<Changed>> {
    Result<vault::Snapshot> prepared = vault::prepare_save(stored, std::move(next), unlink_ids);
    if (!prepared.ok()) return prepared.take_error();
    // Validated above; the save rules changed only what this walks again.
    if (Result<void> valid = vault::validate_snapshot_after_save_rules(*prepared); !valid.ok()) {
      return valid.take_error();
    }
    return std::optional<Changed>(Changed{std::move(prepared).value(), SaveCheck::kAlreadyValid});
  });
}

Result<vault::Snapshot> VaultSession::edit_snapshot(const Edit& edit) {
  // As a read and then write_snapshot answer: a locked session first.
  if (!is_session_active()) return locked_out();
  touch();
  return save_over_stored([&](const vault::Snapshot& stored) -> Result<std::optional<Changed>> {
    // The copy keeps `stored` whole for the save rules and for a refusal.
    vault::Snapshot next = stored;
    Result<UnlinkIds> edited = edit(next);
    if (!edited.ok()) return edited.take_error();
    if (!edited->has_value()) return std::optional<Changed>();
    // Validated once, as written: the encoding validates the snapshot the
    // save rules made of the copy, which is what the rows will hold.
    Result<vault::Snapshot> prepared = vault::prepare_save(stored, std::move(next), **edited);
    if (!prepared.ok()) return prepared.take_error();
    return std::optional<Changed>(Changed{std::move(prepared).value(), SaveCheck::kValidateBeside});
  });
}

Result<uint32_t> VaultSession::database_mark() const { return read_database_mark(db_path_); }

Result<vault::Snapshot> VaultSession::write_merged_snapshot(vault::Snapshot merged,
                                                            const BeforeCommit& before_commit,
                                                            std::optional<uint32_t> mark) {
  return save_over_stored(
      [&](const vault::Snapshot& stored) -> Result<std::optional<Changed>> {
        merged.ai_config = stored.ai_config;
        merged.cloud_session = stored.cloud_session;
        merged.revision = stored.revision + 1;
        if (Result<void> valid = vault::validate_snapshot(merged); !valid.ok()) return valid.take_error();
        return std::optional<Changed>(Changed{std::move(merged), SaveCheck::kAlreadyValid});
      },
      kSyncTooLarge, before_commit, mark);
}

Result<void> VaultSession::store_cloud_session(std::optional<domain::CloudSession> session) {
  if (Result<void> unlocked = require_unlocked(); !unlocked.ok()) return unlocked;
  if (session) {
    if (Result<void> sound = domain::check_cloud_session(*session); !sound.ok()) return sound;
  }
  Result<vault::Snapshot> saved =
      save_over_stored([&](const vault::Snapshot& stored) -> Result<std::optional<Changed>> {
        vault::Snapshot next = stored;
        next.cloud_session = std::move(session);
        next.revision += 1;
        return std::optional<Changed>(Changed{std::move(next), SaveCheck::kValidateBeside});
      });
  if (!saved.ok()) return saved.take_error();
  return {};
}

}  // namespace tarnu::store
