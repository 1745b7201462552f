/*
 * Holds the key of one encrypted database file while it is unlocked, and creates, unlocks, locks
 * and reads that file. An unlock gets the key with the password, decrypts the rows, opens the
 * session and then loads the lock policy. A read first tests that the session is active, then
 * answers from the kept snapshot while it still matches the file, or decrypts the rows again.
 * Locking, opening a session and changing the path each drop what was kept, so a snapshot can be
 * kept only after the session is opened.
 */
#include "store/vault_session.hpp"

#include "json/reader.hpp"
#include "platform/files.hpp"
#include "platform/secret.hpp"
#include "platform/unicode.hpp"
#include "store/database.hpp"
#include "store/device_unlock.hpp"
#include "store/keyed_read.hpp"
#include "store/record_codec.hpp"
#include "store/sealed_files.hpp"
#include "store/vault_header.hpp"

namespace tarnu::store {
namespace {

constexpr const char* kRelock = "Vault 已锁定，请重新解锁";
constexpr const char* kReplaced = "本地 Vault 已被替换，请重新解锁";
constexpr const char* kExists = "本地 Vault 已存在";
constexpr const char* kWeakPassword = "主密码至少 12 个字符";
constexpr const char* kNoDataDirectory = "无法创建应用数据目录";
constexpr const char* kNotCreated = "尚未创建 Vault";
constexpr const char* kCannotBuild = "无法打开本地数据库";

constexpr size_t kMinPasswordChars = 12;

}  // namespace

PendingDeviceLogin& PendingDeviceLogin::operator=(PendingDeviceLogin&& other) noexcept {
  if (this != &other) {
    // The old code is zeroed before the move, which could free or overwrite its buffer without
    // wiping it. The self test above keeps an assignment to itself from wiping the code it should
    // hold.
    platform::wipe_string(device_code);
    device_code = std::move(other.device_code);
    deadline_ms = other.deadline_ms;
    poll_interval = other.poll_interval;
    next_poll = other.next_poll;
  }
  return *this;
}

PendingDeviceLogin::~PendingDeviceLogin() { platform::wipe_string(device_code); }

void VaultSession::set_db_path(std::string path) {
  // The kept snapshot belongs to the old file. Key and header stay, so a later read at the new
  // path still has to pass the vault id test in decrypt_stored.
  drop_kept();
  db_path_ = std::move(path);
}

Error VaultSession::locked_out() {
  // An expired session is not locked here, but what it kept goes at once.
  drop_kept();
  return fail(kVaultLocked);
}

bool VaultSession::unchanged_since(const std::optional<DatabaseStamp>& before) const {
  // A missing stamp proves nothing, so it counts as changed. Without the first test, two failed
  // stamp reads would compare equal.
  return before && read_database_stamp(db_path_) == before;
}

void VaultSession::keep_if_unchanged(const vault::Snapshot& snapshot, const std::optional<DatabaseStamp>& before,
                                     KeptEncodings encodings) {
  if (unchanged_since(before)) kept_.keep(snapshot, *before, std::move(encodings));
}

VaultSession::VaultSession(std::string db_path, KdfParams new_vault_kdf)
    : db_path_(std::move(db_path)),
      new_vault_kdf_(new_vault_kdf),
      last_activity_(platform::steady_now()),
      device_protector_(platform::make_secret_service_protector(std::string(kDeviceUnlockEntropy))) {}

bool VaultSession::is_session_active() const {
  if (!vault_key_) return false;
  if (!idle_timeout_) return true;
  // Strictly below: with a timeout of 300 s the session is active at 299 s and expired at exactly
  // 300 s. apply_idle_lock uses the same boundary, so the two agree.
  return platform::steady_now() - last_activity_ < *idle_timeout_;
}

bool VaultSession::apply_idle_lock() {
  if (!vault_key_ || !idle_timeout_ || platform::steady_now() - last_activity_ < *idle_timeout_) return false;
  lock_session();
  return true;
}

void VaultSession::lock_session() {
  // The path, the idle timeout and a pending web sign-in survive a lock.
  vault_key_.reset();  // SecretKey zeros itself
  header_.reset();
  drop_kept();
}

Result<void> VaultSession::require_unlocked() {
  apply_idle_lock();
  if (!is_session_active()) return fail(kRelock);
  // Reached only after the expiry test; touching earlier would revive a session whose idle time
  // had already run out.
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

Result<vault::Snapshot> VaultSession::decrypt_stored(const StoredVault& stored, KeptEncodings& encodings) const {
  // Tested before the key is used, so a file swapped for another vault is reported as replaced,
  // not as rows that fail to decrypt. Callers have checked that the session is active, which the
  // dereference of the key below relies on.
  if (!header_ || stored.header.vault_id != header_->vault_id) return fail(kReplaced);
  return decrypt_records(*vault_key_, stored.header.vault_id, stored.records, encodings);
}

namespace {

// Removes a database file with its journal; true when both are gone.
bool remove_database_file(const std::string& path) {
  // The journal goes first, and if it cannot be removed the database stays. A journal left alone
  // could be taken by SQLite for that of the next database built under this name and rolled back
  // into it.
  return platform::remove_file(path + "-journal") && platform::remove_file(path);
}

// A new database at `path` holding the header and rows, closed again.
Result<void> build_database(const std::string& path, const VaultMeta& header,
                            const std::vector<EncryptedRecord>& rows) {
  Result<VaultDatabase> db = open_vault_database(path);
  if (!db.ok()) return db.take_error();
  return replace_vault_rows(*db, header, rows);
}

}  // namespace

std::string new_vault_path(const std::string& db_path) {
  return platform::with_extension(db_path, "creating.sqlite");
}

Result<vault::Snapshot> VaultSession::read_snapshot() {
  if (!is_session_active()) return locked_out();
  if (const KeptVaultCache::Kept* kept = kept_.current(db_path_)) return vault::Snapshot(kept->snapshot);
  return read_and_keep();
}

Result<vault::Snapshot> VaultSession::read_and_keep() {
  // Dropping first means a failed read leaves nothing kept, and that whatever kept_.held() gives
  // afterwards comes from this read. snapshot_text and shared_snapshot_text depend on that.
  drop_kept();
  // Taken before the read: a commit after it shows as another stamp.
  const std::optional<DatabaseStamp> before = read_database_stamp(db_path_);
  Result<StoredVault> stored = load_stored_vault(db_path_);
  if (!stored.ok()) return stored.take_error();
  KeptEncodings encodings;
  Result<vault::Snapshot> snapshot = decrypt_stored(*stored, encodings);
  if (snapshot.ok()) keep_if_unchanged(*snapshot, before, std::move(encodings));
  return snapshot;
}

Result<size_t> VaultSession::entity_count() {
  if (!is_session_active()) return locked_out();
  if (const KeptVaultCache::Kept* kept = kept_.current(db_path_)) return kept->snapshot.entities.size();
  Result<vault::Snapshot> snapshot = read_and_keep();
  if (!snapshot.ok()) return snapshot.take_error();
  return snapshot->entities.size();
}

Result<void> VaultSession::view_snapshot(const View& view) {
  if (!is_session_active()) return locked_out();
  // The view reads the cache's own object here, so it must not call anything on this session that
  // drops the kept vault, such as lock_session.
  if (const KeptVaultCache::Kept* kept = kept_.current(db_path_)) return view(kept->snapshot);
  Result<vault::Snapshot> snapshot = read_and_keep();
  if (!snapshot.ok()) return snapshot.take_error();
  return view(*snapshot);
}

Result<std::string> VaultSession::snapshot_text(std::string_view form, TextForm reform) {
  // With no `reform` the name in `form` is ignored and the compact text is answered.
  if (reform != nullptr) {
    Result<SharedText> shared = shared_snapshot_text(form, reform);
    if (!shared.ok()) return shared.take_error();
    return std::string(**shared);
  }
  if (!is_session_active()) return locked_out();
  if (KeptVaultCache::Kept* kept = kept_.current(db_path_)) return KeptVaultCache::compact_text(*kept);
  Result<vault::Snapshot> snapshot = read_and_keep();
  if (!snapshot.ok()) return snapshot.take_error();
  if (KeptVaultCache::Kept* kept = kept_.held()) return KeptVaultCache::compact_text(*kept);
  // The database changed while it was read: answered, not kept.
  std::string text;
  json::write_record(text, *snapshot);
  return text;
}

Result<VaultSession::SharedText> VaultSession::shared_snapshot_text(std::string_view form, TextForm reform) {
  if (!is_session_active()) return locked_out();
  KeptVaultCache::Kept* kept = kept_.current(db_path_);
  if (kept == nullptr) {
    Result<vault::Snapshot> snapshot = read_and_keep();
    if (!snapshot.ok()) return snapshot.take_error();
    kept = kept_.held();
    if (kept == nullptr) {
      // The database changed while it was read: answered, not kept.
      std::string text;
      json::write_record(text, *snapshot);
      // This text is not stored under `form`, so the next call builds a new object. The compact
      // text it was made from is a plain string and has to be wiped by hand.
      SharedText answered = std::make_shared<const platform::WipedString>(reform(text));
      platform::wipe_string(text);
      return answered;
    }
  }
  return KeptVaultCache::form_text(*kept, form, reform);
}

Result<void> VaultSession::create_vault(std::string_view password) {
  if (platform::entry_exists(db_path_)) return fail(kExists);
  // The upper limit is in bytes, the lower in characters: 11 Chinese characters are 33 bytes in
  // UTF-8 and still too short.
  if (password.size() > kMaxPasswordBytes || platform::count_chars(password) < kMinPasswordChars) {
    return fail(kWeakPassword);
  }
  const std::string parent = platform::parent_directory(db_path_);
  if (!parent.empty() && !platform::make_private_directories(parent)) return fail(kNoDataDirectory);
  // The key, header and rows are made in memory before any database file is touched, so a failure
  // up to there leaves at most new directories behind.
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
  // The name may have been taken since the test at the top. The move then reports Taken instead of
  // overwriting, and the new build is discarded.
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
  // Decrypted with the local key before open_session, so a session is never opened on rows that
  // fail here.
  Result<vault::Snapshot> snapshot =
      decrypt_records(stored->key, stored->vault.header.vault_id, stored->vault.records, encodings);
  if (!snapshot.ok()) return snapshot.take_error();  // the key zeros itself
  open_session(std::move(stored->key), std::move(stored->vault.header));
  // Loading the policy needs the session already open, so a failure has to lock it again;
  // otherwise it would stay unlocked without its policy.
  if (Result<void> policy = load_lock_policy(*this); !policy.ok()) {
    lock_session();
    return policy.take_error();
  }
  return Unlocked{std::move(snapshot).value(), before, std::move(encodings)};
}

Result<vault::Snapshot> VaultSession::unlock_with_password(std::string_view password) {
  Result<Unlocked> unlocked = unlock_reading(password);
  if (!unlocked.ok()) return unlocked.take_error();
  // Keeping takes the snapshot by const reference, so it must come before the move that hands it
  // to the caller.
  keep_if_unchanged(unlocked->snapshot, unlocked->before, std::move(unlocked->encodings));
  return std::move(unlocked->snapshot);
}

Result<void> VaultSession::unlock_keeping(std::string_view password) {
  Result<Unlocked> unlocked = unlock_reading(password);
  if (!unlocked.ok()) return unlocked.take_error();
  // Tested here and not through keep_if_unchanged, whose const reference would force a copy. If
  // the database changed meanwhile, the snapshot is discarded but the session stays unlocked, and
  // the next read decrypts afresh.
  if (unchanged_since(unlocked->before)) {
    kept_.keep(std::move(unlocked->snapshot), *unlocked->before, std::move(unlocked->encodings));
  }
  return {};
}

}  // namespace tarnu::store
