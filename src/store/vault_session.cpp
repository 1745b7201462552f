#include "store/vault_session.hpp"

#include "json/reader.hpp"
#include "json/wipe.hpp"
#include "platform/beside.hpp"
#include "platform/files.hpp"
#include "platform/secret.hpp"
#include "platform/unicode.hpp"
#include "store/backup_size.hpp"
#include "store/database.hpp"
#include "store/device_unlock.hpp"
#include "store/keyed_read.hpp"
#include "store/read_order.hpp"
#include "store/record_codec.hpp"
#include "store/sealed_files.hpp"
#include "store/vault_header.hpp"
#include "vault/save_rules.hpp"
#include "vault/validation.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kRelock = "Vault 已锁定，请重新解锁";
constexpr const char* kLocked = "Vault 已锁定";
constexpr const char* kReplaced = "本地 Vault 已被替换，请重新解锁";
constexpr const char* kExists = "本地 Vault 已存在";
constexpr const char* kWeakPassword = "主密码至少 12 个字符";
constexpr const char* kNoDataDirectory = "无法创建应用数据目录";
constexpr const char* kNotCreated = "尚未创建 Vault";
constexpr const char* kNoMeta = "Vault 元数据缺失";
constexpr const char* kTooLargeToBackUp = "记录容量超过限制，未修改数据库";
constexpr const char* kSyncTooLarge = "同步文件超过容量限制";
constexpr const char* kNoHeader = "Vault 缺失库头";
constexpr const char* kCannotBuild = "无法打开本地数据库";

constexpr size_t kMinPasswordChars = 12;

}  // namespace

PendingDeviceLogin& PendingDeviceLogin::operator=(PendingDeviceLogin&& other) noexcept {
  if (this != &other) {
    platform::wipe_string(device_code);
    device_code = std::move(other.device_code);
    deadline_ms = other.deadline_ms;
    poll_interval = other.poll_interval;
    next_poll = other.next_poll;
  }
  return *this;
}

PendingDeviceLogin::~PendingDeviceLogin() { platform::wipe_string(device_code); }

VaultSession::KeptVault::~KeptVault() {
  platform::wipe_string(text);
  json::wipe_record(snapshot);
  if (snapshot.cloud_session) platform::wipe_string(snapshot.cloud_session->token);  // it has no key
  // The forms are wiped by their last holder.
}

const std::string& VaultSession::compact_text(KeptVault& kept) {
  if (kept.text.empty()) {
    std::string text;
    try {
      json::write_record(text, kept.snapshot);
    } catch (...) {
      platform::wipe_string(text);
      throw;
    }
    kept.text = std::move(text);
  }
  return kept.text;
}

void VaultSession::set_db_path(std::string path) {
  drop_kept();
  db_path_ = std::move(path);
}

Error VaultSession::locked_out() {
  // An expired session is not locked here, but what it kept goes at once.
  drop_kept();
  return fail(kLocked);
}

VaultSession::KeptVault* VaultSession::current_kept() {
  if (!kept_) return nullptr;
  if (read_database_stamp(db_path_) != kept_->stamp) {
    drop_kept();
    return nullptr;
  }
  return &*kept_;
}

void VaultSession::keep_form(std::string name, FormWriter write) {
  drop_kept();
  for (auto& form : kept_forms_) {
    if (form.first == name) {
      form.second = write;
      return;
    }
  }
  kept_forms_.emplace_back(std::move(name), write);
}

VaultSession::SharedText VaultSession::kept_form(std::string_view name) {
  const KeptVault* kept = current_kept();
  if (kept == nullptr) return nullptr;
  for (const auto& [form, text] : kept->forms) {
    if (form == name) return SharedText(text);
  }
  return nullptr;
}

VaultSession::KeptVault& VaultSession::start_keeping(const DatabaseStamp& stamp, KeptEncodings encodings) {
  drop_kept();
  kept_.emplace();
  kept_->stamp = stamp;
  kept_->encodings = std::move(encodings);
  return *kept_;
}

void VaultSession::keep(const vault::Snapshot& snapshot, const DatabaseStamp& stamp, KeptEncodings encodings) {
  KeptVault& kept = start_keeping(stamp, std::move(encodings));
  for (const auto& form : kept_forms_)
    kept.forms.emplace_back(form.first, std::make_shared<platform::WipedString>());
  const auto write_forms = [&] {
    for (size_t i = 0; i < kept_forms_.size(); ++i) kept_forms_[i].second(*kept.forms[i].second, snapshot);
  };
  try {
    // The forms are written from `snapshot` while it is copied, each into
    // its own string.
    if (kept_forms_.empty()) {
      kept.snapshot = snapshot;
    } else {
      platform::run_beside(write_forms, [&] { kept.snapshot = snapshot; });
    }
  } catch (...) {
    drop_kept();  // never a vault or a text cut short
    throw;
  }
}

void VaultSession::write_kept_forms(KeptVault& kept) const {
  for (const auto& [name, write] : kept_forms_) {
    kept.forms.emplace_back(name, std::make_shared<platform::WipedString>());
    write(*kept.forms.back().second, kept.snapshot);
  }
}

void VaultSession::keep(vault::Snapshot&& snapshot, const DatabaseStamp& stamp, KeptEncodings encodings) {
  KeptVault& kept = start_keeping(stamp, std::move(encodings));
  kept.snapshot = std::move(snapshot);
  try {
    write_kept_forms(kept);
  } catch (...) {
    drop_kept();  // never a text cut short
    throw;
  }
}

void VaultSession::start_keeping_saved(const vault::Snapshot& saved, vault::Snapshot& replaced,
                                       const ReusedPlaces& reused, const ReadOrder& order,
                                       KeptEncodings encodings) noexcept {
  try {
    // No file shows this stamp: the save sets the real one after its commit.
    KeptVault& kept = start_keeping(DatabaseStamp{}, std::move(encodings));
    kept.snapshot = order.taken(saved, replaced, reused);
    order.apply_to_texts(kept.encodings);
    write_kept_forms(kept);
  } catch (...) {
    drop_kept();  // a save that cannot copy its vault keeps nothing, and the next read reads the rows
  }
}

bool VaultSession::unchanged_since(const std::optional<DatabaseStamp>& before) const {
  return before && read_database_stamp(db_path_) == before;
}

void VaultSession::keep_if_unchanged(const vault::Snapshot& snapshot, const std::optional<DatabaseStamp>& before,
                                     KeptEncodings encodings) {
  if (unchanged_since(before)) keep(snapshot, *before, std::move(encodings));
}

VaultSession::VaultSession(std::string db_path, KdfParams new_vault_kdf)
    : db_path_(std::move(db_path)),
      new_vault_kdf_(new_vault_kdf),
      last_activity_(platform::steady_now()),
      device_protector_(platform::make_secret_service_protector(std::string(kDeviceUnlockEntropy))) {}

bool VaultSession::is_session_active() const {
  if (!vault_key_) return false;
  if (!idle_timeout_) return true;
  return platform::steady_now() - last_activity_ < *idle_timeout_;
}

bool VaultSession::apply_idle_lock() {
  if (!vault_key_ || !idle_timeout_ || platform::steady_now() - last_activity_ < *idle_timeout_) return false;
  lock_session();
  return true;
}

void VaultSession::lock_session() {
  vault_key_.reset();  // SecretKey zeros itself
  header_.reset();
  drop_kept();
}

Result<void> VaultSession::require_unlocked() {
  apply_idle_lock();
  if (!is_session_active()) return fail(kRelock);
  touch();
  return {};
}

void VaultSession::open_session(SecretKey key, VaultMeta header) {
  vault_key_.reset();
  vault_key_.emplace(std::move(key));
  header_ = std::move(header);
  drop_kept();
  touch();
}

namespace {

// The stored vault as this session may read it: still the vault the session
// unlocked, and every row verified under its key. The records' texts go
// to `encodings`.
Result<vault::Snapshot> decrypt_stored(const StoredVault& stored, const std::optional<VaultMeta>& header,
                                       const SecretKey& key, KeptEncodings& encodings) {
  if (!header || stored.header.vault_id != header->vault_id) return fail(kReplaced);
  return decrypt_records(key, stored.header.vault_id, stored.records, encodings);
}

// Removes a database file with its journal; true when both are gone.
bool remove_database_file(const std::string& path) {
  return platform::remove_file(path + "-journal") && platform::remove_file(path);
}

// A new database at `path` holding the header and rows, closed again.
Result<void> build_database(const std::string& path, const VaultMeta& header,
                            const std::vector<EncryptedRecord>& rows) {
  Result<VaultDatabase> db = open_vault_database(path);
  if (!db.ok()) return db.take_error();
  return replace_vault_rows(*db, header, rows);
}

// The rows in place of the stored ones, then `before_commit` when given
// (last before the commit, so that nothing but the commit can fail after
// it), then the commit.
Result<void> write_rows(SaveTransaction& transaction, const VaultMeta& header,
                        const std::vector<EncryptedRecord>& rows, const VaultSession::BeforeCommit& before_commit) {
  if (Result<void> written = transaction.replace_rows(header, rows); !written.ok()) return written;
  if (before_commit) {
    if (Result<void> ready = before_commit(); !ready.ok()) return ready;
  }
  return transaction.commit();
}

}  // namespace

std::string new_vault_path(const std::string& db_path) {
  return platform::with_extension(db_path, "creating.sqlite");
}

Result<vault::Snapshot> VaultSession::read_snapshot() {
  if (!is_session_active()) return locked_out();
  if (const KeptVault* kept = current_kept()) return vault::Snapshot(kept->snapshot);
  return read_and_keep();
}

Result<vault::Snapshot> VaultSession::read_and_keep() {
  drop_kept();
  // Taken before the read: a commit after it shows as another stamp.
  const std::optional<DatabaseStamp> before = read_database_stamp(db_path_);
  Result<StoredVault> stored = load_stored_vault(db_path_);
  if (!stored.ok()) return stored.take_error();
  KeptEncodings encodings;
  Result<vault::Snapshot> snapshot = decrypt_stored(*stored, header_, *vault_key_, encodings);
  if (snapshot.ok()) keep_if_unchanged(*snapshot, before, std::move(encodings));
  return snapshot;
}

Result<size_t> VaultSession::entity_count() {
  if (!is_session_active()) return locked_out();
  if (const KeptVault* kept = current_kept()) return kept->snapshot.entities.size();
  Result<vault::Snapshot> snapshot = read_and_keep();
  if (!snapshot.ok()) return snapshot.take_error();
  return snapshot->entities.size();
}

Result<void> VaultSession::view_snapshot(const View& view) {
  if (!is_session_active()) return locked_out();
  if (const KeptVault* kept = current_kept()) return view(kept->snapshot);
  Result<vault::Snapshot> snapshot = read_and_keep();
  if (!snapshot.ok()) return snapshot.take_error();
  return view(*snapshot);
}

Result<std::string> VaultSession::snapshot_text(std::string_view form, TextForm reform) {
  if (reform != nullptr) {
    Result<SharedText> shared = shared_snapshot_text(form, reform);
    if (!shared.ok()) return shared.take_error();
    return std::string(**shared);
  }
  if (!is_session_active()) return locked_out();
  if (KeptVault* kept = current_kept()) return compact_text(*kept);
  Result<vault::Snapshot> snapshot = read_and_keep();
  if (!snapshot.ok()) return snapshot.take_error();
  if (kept_) return compact_text(*kept_);
  // The database changed while it was read: answered, not kept.
  std::string text;
  json::write_record(text, *snapshot);
  return text;
}

Result<VaultSession::SharedText> VaultSession::shared_snapshot_text(std::string_view form, TextForm reform) {
  if (!is_session_active()) return locked_out();
  KeptVault* kept = current_kept();
  if (kept == nullptr) {
    Result<vault::Snapshot> snapshot = read_and_keep();
    if (!snapshot.ok()) return snapshot.take_error();
    kept = kept_ ? &*kept_ : nullptr;
    if (kept == nullptr) {
      // The database changed while it was read: answered, not kept.
      std::string text;
      json::write_record(text, *snapshot);
      SharedText answered = std::make_shared<const platform::WipedString>(reform(text));
      platform::wipe_string(text);
      return answered;
    }
  }
  for (const auto& [name, text] : kept->forms) {
    if (name == form) return SharedText(text);
  }
  kept->forms.emplace_back(std::string(form), std::make_shared<platform::WipedString>(reform(compact_text(*kept))));
  return SharedText(kept->forms.back().second);
}

Result<void> VaultSession::create_vault(std::string_view password) {
  if (platform::entry_exists(db_path_)) return fail(kExists);
  if (password.size() > kMaxPasswordBytes || platform::count_chars(password) < kMinPasswordChars) {
    return fail(kWeakPassword);
  }
  const std::string parent = platform::parent_directory(db_path_);
  if (!parent.empty() && !platform::make_private_directories(parent)) return fail(kNoDataDirectory);
  Result<NewVault> made = make_vault_header(bytes_of(password), new_vault_kdf_);
  if (!made.ok()) return made.take_error();
  const vault::Snapshot empty;
  Result<std::vector<EncryptedRecord>> rows = encrypt_records(made->vault_key, made->header.vault_id, empty);
  if (!rows.ok()) return rows.take_error();
  // A file left by an interrupted first run holds no vault anyone can use.
  const std::string building = new_vault_path(db_path_);
  if (!remove_database_file(building)) return fail(kCannotBuild);
  if (Result<void> built = build_database(building, made->header, *rows); !built.ok()) {
    remove_database_file(building);
    return built;
  }
  // The side files of an earlier vault at this path are sealed under its
  // key: left in place they would make every unlock of the new vault fail.
  // They go while no vault stands here, so a crash cannot pair them with it.
  remove_vault_side_files(db_path_);
  switch (platform::move_to_new_name(building, db_path_)) {
    case platform::MoveNew::Moved: break;
    case platform::MoveNew::Taken: remove_database_file(building); return fail(kExists);
    case platform::MoveNew::Failed: remove_database_file(building); return fail(kCannotBuild);
  }
  open_session(std::move(made->vault_key), std::move(made->header));
  return {};
}

Result<VaultSession::Unlocked> VaultSession::unlock_reading(std::string_view password) {
  lock_session();
  if (!platform::path_exists(db_path_)) return fail(kNotCreated);
  const std::optional<DatabaseStamp> before = read_database_stamp(db_path_);
  Result<KeyedVault> stored = read_with_password(db_path_, bytes_of(password));
  if (!stored.ok()) return stored.take_error();
  KeptEncodings encodings;
  Result<vault::Snapshot> snapshot =
      decrypt_records(stored->key, stored->vault.header.vault_id, stored->vault.records, encodings);
  if (!snapshot.ok()) return snapshot.take_error();  // the key zeros itself
  open_session(std::move(stored->key), std::move(stored->vault.header));
  if (Result<void> policy = load_lock_policy(*this); !policy.ok()) {
    lock_session();
    return policy.take_error();
  }
  return Unlocked{std::move(snapshot).value(), before, std::move(encodings)};
}

Result<vault::Snapshot> VaultSession::unlock_with_password(std::string_view password) {
  Result<Unlocked> unlocked = unlock_reading(password);
  if (!unlocked.ok()) return unlocked.take_error();
  keep_if_unchanged(unlocked->snapshot, unlocked->before, std::move(unlocked->encodings));
  return std::move(unlocked->snapshot);
}

Result<void> VaultSession::unlock_keeping(std::string_view password) {
  Result<Unlocked> unlocked = unlock_reading(password);
  if (!unlocked.ok()) return unlocked.take_error();
  if (unchanged_since(unlocked->before)) {
    keep(std::move(unlocked->snapshot), *unlocked->before, std::move(unlocked->encodings));
  }
  return {};
}

Result<vault::Snapshot> VaultSession::kept_or_stored(VaultDatabase& db, const std::optional<DatabaseStamp>& now,
                                                     KeptEncodings& encodings) {
  if (kept_ && now && *now == kept_->stamp) {
    // Moved out: the save drops what it kept as soon as it has read.
    vault::Snapshot snapshot = std::move(kept_->snapshot);
    kept_->snapshot = vault::Snapshot();
    encodings = std::move(kept_->encodings);
    return snapshot;
  }
  Result<std::optional<StoredVault>> stored = load_vault_rows(db);
  if (!stored.ok()) return stored.take_error();
  if (!stored->has_value()) return fail(kNoHeader);
  encodings = KeptEncodings();
  return decrypt_stored(**stored, header_, *vault_key_, encodings);
}

Result<vault::Snapshot> VaultSession::save_over_stored(const Change& change, const char* too_large,
                                                       const BeforeCommit& before_commit) {
  if (!is_session_active()) return fail(kLocked);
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
  drop_kept();
  if (!current.ok()) return current;
  Result<std::optional<Changed>> changed_to = change(*current);
  if (!changed_to.ok()) return changed_to.take_error();
  if (!changed_to->has_value()) {
    // Nothing to save: the transaction rolls back, and the vault as read
    // stays kept (it is the stored one while the stamp holds).
    if (before) keep(*current, *before, std::move(stored_texts));
    return current;
  }
  vault::Snapshot* next = &(*changed_to)->snapshot;
  if (!vault_key_) return fail(kLocked);
  if (!header_) return fail(kNoMeta);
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
          if (order) start_keeping_saved(*next, *current, saved->reused, *order, std::move(saved->encodings));
        },
        [&] { written = write_rows(transaction, *header_, rows, before_commit); });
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
  if (kept_ && before && after && is_one_commit_later(*before, *after)) {
    kept_->stamp = *after;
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

Result<vault::Snapshot> VaultSession::write_merged_snapshot(vault::Snapshot merged,
                                                            const BeforeCommit& before_commit) {
  return save_over_stored(
      [&](const vault::Snapshot& stored) -> Result<std::optional<Changed>> {
        merged.ai_config = stored.ai_config;
        merged.cloud_session = stored.cloud_session;
        merged.revision = stored.revision + 1;
        if (Result<void> valid = vault::validate_snapshot(merged); !valid.ok()) return valid.take_error();
        return std::optional<Changed>(Changed{std::move(merged), SaveCheck::kAlreadyValid});
      },
      kSyncTooLarge, before_commit);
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
