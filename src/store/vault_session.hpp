// VaultSession: the unlock state of the one vault and every operation that
// opens, closes, reads or saves it as a whole.
//
// The vault key is held only here, while unlocked; it is zeroed on lock,
// when the session is dropped, at the start of every unlock, and when the
// idle time has passed. A read opens the database, verifies and decrypts
// every row; a save encodes the records it changed, encrypts every row
// afresh under new storage ids and nonces and replaces them all in one
// transaction, so two copies of the file never show which records changed.
// What the last verified read or own save found is kept (KeptVaultCache),
// the snapshot beside the plaintext of its records (which spares a save
// encoding what it did not change), only while the session stays unlocked
// and the database unchanged (by anyone), and wiped when dropped. The save
// path and the rules it keeps are in vault_save.cpp. The caller holds the
// one vault mutex for the whole of every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/cloud_session.hpp"
#include "platform/device_protector.hpp"
#include "platform/result.hpp"
#include "platform/steady_clock.hpp"
#include "platform/wiped_string.hpp"
#include "store/crypto.hpp"
#include "store/database_stamp.hpp"
#include "store/kept_encodings.hpp"
#include "store/kept_vault.hpp"
#include "store/record_codec.hpp"
#include "store/vault_meta.hpp"
#include "vault/snapshot.hpp"
#include "vault/vault_access.hpp"

namespace tarnu::store {

// What a call answers when the vault is locked, and when an unlocked
// session has no header to work with.
inline constexpr const char* kVaultLocked = "Vault 已锁定";
inline constexpr const char* kVaultMetaMissing = "Vault 元数据缺失";

class ReadOrder;
class VaultDatabase;
struct StoredVault;

// A cloud device sign-in started and not finished (the local web entry's
// here, the window's in its own slot). Its device code is zeroed whenever
// the value is dropped. The service's polling pace rides along: the
// interval between token requests and the earliest next one, on the
// steady clock (the deadline stays wall-clock Unix milliseconds).
struct PendingDeviceLogin {
  std::string device_code;
  int64_t deadline_ms = 0;
  std::chrono::seconds poll_interval{5};
  platform::SteadyTime next_poll{};
  PendingDeviceLogin() = default;
  PendingDeviceLogin(std::string code, int64_t deadline) : device_code(std::move(code)), deadline_ms(deadline) {}
  PendingDeviceLogin(const PendingDeviceLogin&) = delete;
  PendingDeviceLogin& operator=(const PendingDeviceLogin&) = delete;
  PendingDeviceLogin(PendingDeviceLogin&&) noexcept = default;
  PendingDeviceLogin& operator=(PendingDeviceLogin&& other) noexcept;
  ~PendingDeviceLogin();
};

using IdleTimeout = std::chrono::nanoseconds;

class VaultSession : public vault::VaultAccess {
 public:
  // `new_vault_kdf` is the cost of vaults this session creates: kNewVaultKdf
  // always, except in tests that need many cheap vaults.
  explicit VaultSession(std::string db_path = {}, KdfParams new_vault_kdf = kNewVaultKdf);
  VaultSession(const VaultSession&) = delete;
  VaultSession& operator=(const VaultSession&) = delete;

  const std::string& db_path() const { return db_path_; }
  void set_db_path(std::string path);

  // --- Guards -------------------------------------------------------------------
  // Key present and, with an idle timeout, idle time strictly below it.
  bool is_session_active() const;
  // Locks an expired session; true only when this call locked it.
  bool apply_idle_lock();
  // Zeros and drops the key and the header; never fails.
  void lock_session();
  // apply_idle_lock, then success with the activity time moved to now, or
  // "Vault 已锁定，请重新解锁".
  Result<void> require_unlocked() override;

  // --- The vault as a whole ----------------------------------------------------------
  // The stored snapshot, verified and decrypted. "Vault 已锁定" when not
  // active (an expired session is neither locked nor refreshed), "Vault 缺失库头",
  // "本地 Vault 已被替换，请重新解锁", and the messages of the database and codec.
  // Answered from the kept text while the database is unchanged since the
  // last verified read or own save.
  Result<vault::Snapshot> read_snapshot() override;
  // The number of entities read_snapshot would answer, without decrypting
  // the vault while the database is unchanged; read_snapshot's messages.
  Result<size_t> entity_count();
  // read_snapshot's answer lent to `view` for the length of the call, with
  // no copy made while the kept vault answers: read_snapshot's messages, or
  // what `view` answers. `view` keeps no reference to the snapshot.
  using View = std::function<Result<void>(const vault::Snapshot& snapshot)>;
  Result<void> view_snapshot(const View& view);
  // read_snapshot's answer as compact text (json::write_record), or as
  // `reform` rewrites that text, each form kept under its name (`form`):
  // while the database is unchanged every call answers the same bytes.
  using TextForm = KeptVaultCache::TextForm;
  Result<std::string> snapshot_text(std::string_view form = {}, TextForm reform = nullptr);
  // snapshot_text's form `form` (`reform` given) as the kept bytes
  // themselves, shared and never changed: a holder may read them after the
  // vault's lock is released, and the same object stands for the same bytes
  // as long as anyone holds it. They are wiped when the last holder lets go,
  // the session included (a lock lets go of what it kept).
  using SharedText = KeptVaultCache::SharedText;
  Result<SharedText> shared_snapshot_text(std::string_view form, TextForm reform);
  // Makes the form `name` one written straight from the snapshot whenever
  // the vault is kept (after an unlock, a read, a save), on a thread of its
  // own beside the compact text, so that an entry's first load finds its
  // bytes ready. `write` must write what snapshot_text's `reform` makes of
  // the compact text for this name (the local web's sorted keys).
  using FormWriter = KeptVaultCache::FormWriter;
  void keep_form(std::string name, FormWriter write) { kept_.keep_form(std::move(name), write); }
  // The form `name` (one of keep_form's) of the snapshot the last save
  // answered, as written beside that save's write: asked right after the
  // save, under the same hold of the vault mutex, it is the saved snapshot
  // in the order a read of its rows gives. None when the save kept nothing
  // (nothing saved, a copy that could not be made, another commit after
  // it): the caller then writes the form from the answer itself.
  SharedText saved_form(std::string_view name) const { return kept_.saved_form(name); }
  // A new vault under `password` at db_path; the session is left unchanged
  // by every failure and unlocked on the new vault on success. The file is
  // built under new_vault_path and moved into place only once its header
  // is committed, so an interrupted first run leaves no vault, never half
  // of one. Anything at db_path, a link too, answers "本地 Vault 已存在".
  Result<void> create_vault(std::string_view password);
  // Locks first; answers the decrypted vault with the session unlocked, or
  // a message with the session locked.
  Result<vault::Snapshot> unlock_with_password(std::string_view password);
  // unlock_with_password for an entry that loads the vault afterwards: the
  // vault as read is kept without a copy, and nothing is answered.
  Result<void> unlock_keeping(std::string_view password);
  // The page's save: guard, validation, the save rules against the stored
  // snapshot, then the write. Answers the snapshot as saved.
  Result<vault::Snapshot> write_snapshot(vault::Snapshot next, const std::vector<std::string>& unlink_ids) override;
  // A command's change of the stored vault, read once: `edit` changes a
  // copy of the stored snapshot (read as read_snapshot reads it, inside the
  // save's transaction) and answers the unlink ids to save it with, or none
  // to answer the vault as read with nothing written. The copy is then
  // saved as write_snapshot saves it: the save rules, validation, the write.
  // A refusal of `edit` is the answer and nothing is written.
  using UnlinkIds = std::optional<std::vector<std::string>>;
  using Edit = std::function<Result<UnlinkIds>(vault::Snapshot& copy)>;
  Result<vault::Snapshot> edit_snapshot(const Edit& edit);
  // A sync merge's save: the stored AI settings and cloud session are kept,
  // the revision is the stored one plus one; a vault past the backup limit
  // answers "同步文件超过容量限制". `before_commit`, when given, runs once
  // the rows are encrypted and measured, inside the save's transaction: its
  // refusal is the answer and nothing is written (a sync run uploads there,
  // so a refused upload leaves the vault as it was, and a vault too large
  // to save is never uploaded). It runs while the vault to keep is made on
  // a thread beside it, so it must use nothing of this session.
  // `mark`, when given, is set in the database with the same commit (see
  // SaveTransaction::set_mark), so whether this write landed can be told
  // later whatever was saved after it.
  using BeforeCommit = std::function<Result<void>()>;
  Result<vault::Snapshot> write_merged_snapshot(vault::Snapshot merged, const BeforeCommit& before_commit = {},
                                                std::optional<uint32_t> mark = std::nullopt);
  // The mark of the last marked write (0 when none): the database's texts.
  Result<uint32_t> database_mark() const;
  // Sets (after check_cloud_session) or clears the stored cloud session.
  Result<void> store_cloud_session(std::optional<domain::CloudSession> session);

  // --- State read by the other store operations ------------------------------------
  // The bytes of record plaintext the kept vault holds for the next save
  // (none when nothing is kept).
  size_t kept_text_bytes() const { return kept_.text_bytes(); }
  const std::optional<VaultMeta>& header() const { return header_; }
  const SecretKey* vault_key() const { return vault_key_ ? &*vault_key_ : nullptr; }
  const std::optional<IdleTimeout>& idle_timeout() const { return idle_timeout_; }
  void set_idle_timeout(std::optional<IdleTimeout> timeout) { idle_timeout_ = timeout; }
  platform::SteadyTime last_activity() const { return last_activity_; }
  void touch() { last_activity_ = platform::steady_now(); }

  // Opens the session on a key and header (the old key zeroed first), the
  // activity time now. For the unlocks and the restore, which have verified
  // the stored rows under that key.
  void open_session(SecretKey key, VaultMeta header);

  // What seals the device-unlock file: the desktop user's Secret Service
  // unless replaced (tests replace it where no Secret Service runs).
  platform::DeviceProtector& device_protector() { return *device_protector_; }
  void set_device_protector(std::shared_ptr<platform::DeviceProtector> protector) {
    device_protector_ = std::move(protector);
  }

  std::optional<PendingDeviceLogin> pending_web_login;

 private:
  // What a save makes of the stored snapshot (left as it is, since the
  // save compares the result with it): the snapshot to write, none to
  // answer the stored snapshot with nothing written, or a message that
  // ends the save with nothing written. A snapshot that has passed
  // validate_snapshot exactly as it is to be written says so, and is not
  // validated again.
  struct Changed {
    vault::Snapshot snapshot;
    SaveCheck check = SaveCheck::kValidateBeside;
  };
  using Change = std::function<Result<std::optional<Changed>>(const vault::Snapshot& stored)>;
  // Every save: read the stored vault as read_snapshot does, `change` it,
  // encode the records that differ from the stored ones, encrypt every
  // row afresh, test the backup-size limit and replace every row, all
  // inside one write transaction, so no other
  // process's save lands between the read (and its revision test) and the
  // write. Answers the snapshot as saved, and keeps it when the database
  // shows exactly this one commit since: it in read order (each unchanged
  // record taken from the vault read, the rest copied), and the forms, are
  // made on a thread beside SQLite's write of the rows and dropped unless
  // that commit shows. `too_large` is the refusal of a
  // vault past the backup limit; `before_commit` runs after the rows are
  // measured and written (its refusal rolls back).
  Result<vault::Snapshot> save_over_stored(const Change& change, const char* too_large = nullptr,
                                           const BeforeCommit& before_commit = {},
                                           std::optional<uint32_t> mark = std::nullopt);
  // Inside a save's transaction: the kept vault and its records' texts
  // while the database shows its stamp (`now`, read through the
  // connection), else the stored rows verified and decrypted, their texts
  // put in `encodings`. Nothing stays kept.
  Result<vault::Snapshot> kept_or_stored(VaultDatabase& db, const std::optional<DatabaseStamp>& now,
                                         KeptEncodings& encodings);

  // The stored vault as this session may read it: still the vault the
  // session unlocked ("本地 Vault 已被替换，请重新解锁" when not), and every
  // row verified under its key. The records' texts go to `encodings`.
  Result<vault::Snapshot> decrypt_stored(const StoredVault& stored, KeptEncodings& encodings) const;
  // True when the database shows `before` still: nothing was committed
  // since it was taken.
  bool unchanged_since(const std::optional<DatabaseStamp>& before) const;
  // An unlock's read: the session unlocked and the vault as read, with the
  // stamp taken before it and its records' texts, not yet kept.
  struct Unlocked {
    vault::Snapshot snapshot;
    std::optional<DatabaseStamp> before;
    KeptEncodings encodings;
  };
  Result<Unlocked> unlock_reading(std::string_view password);
  // Keeps `snapshot` when nothing was committed while it was read.
  void keep_if_unchanged(const vault::Snapshot& snapshot, const std::optional<DatabaseStamp>& before,
                         KeptEncodings encodings);
  void drop_kept() { kept_.drop(); }
  // "Vault 已锁定", the kept vault dropped.
  Error locked_out();
  // read_snapshot from the database itself, kept when nothing changed meanwhile.
  Result<vault::Snapshot> read_and_keep();

  std::string db_path_;
  KdfParams new_vault_kdf_;
  std::optional<VaultMeta> header_;
  platform::SteadyTime last_activity_;
  std::optional<IdleTimeout> idle_timeout_;
  std::optional<SecretKey> vault_key_;
  std::shared_ptr<platform::DeviceProtector> device_protector_;
  KeptVaultCache kept_;
};

// Where create_vault builds a new database before moving it to db_path:
// "tarnu.sqlite" is built as "tarnu.creating.sqlite".
std::string new_vault_path(const std::string& db_path);

}  // namespace tarnu::store
