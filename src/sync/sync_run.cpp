#include "sync/sync_run.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "domain/defaults.hpp"
#include "json/record.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "store/backup.hpp"
#include "store/sealed_files.hpp"
#include "vault/collections.hpp"
#include "sync/sync_merge.hpp"
#include "sync/sync_settings.hpp"
#include "sync/sync_snapshot.hpp"

namespace tarnu::sync {
namespace {

constexpr const char* kBadStrategy = "冲突选择无效";
constexpr const char* kRemoteDeleted = "远端文件被删除，已暂停上传；重新连接后可创建新副本";
constexpr const char* kNotConfigured = "请先配置 WebDAV";
constexpr const char* kNoRemoteVault = "远端尚无记忆库";
constexpr const char* kSyncTooLarge = "同步文件超过容量限制";
constexpr const char* kNoDirectory = "数据目录不可用";
constexpr const char* kNoCopiesDirectory = "冲突备份目录无法创建";
constexpr const char* kLocalCopyFailed = "本机冲突备份失败";
constexpr const char* kRemoteCopyFailed = "远端冲突备份失败";
constexpr const char* kStateTooLarge = "同步设置超过容量限制";

// The lower-case hex SHA-256 of `bytes`: what names one upload (each is
// encrypted afresh, so no other upload has the same bytes). The document is
// tens of megabytes; the platform's hasher uses the processor's SHA
// instructions where libsodium's portable one takes four times as long.
std::string digest_of(std::string_view bytes) {
  return platform::sha256_hex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// A mark for a run's write of the vault: never 0 and never the mark the
// database holds now, so finding it there later means that write landed.
Result<uint32_t> new_mark(const store::VaultSession& session) {
  Result<uint32_t> now = session.database_mark();
  if (!now.ok()) return now.take_error();
  uint32_t mark = 0;
  while (mark == 0 || mark == *now) platform::random_bytes({reinterpret_cast<uint8_t*>(&mark), sizeof mark});
  return mark;
}

// The State as it was with what the run is about to do, written before
// its first write; the file it replaces is kept, to be put back as it was
// when the run ends with nothing written anywhere (a refused upload
// records nothing). A State too large to hold the vault once more is not
// written: the run goes on as runs did before there was a pending part.
class PendingState {
 public:
  Result<void> save(const store::VaultSession& session, State& state, PendingRun pending) {
    std::string bytes;
    const std::string path = store::sealed_file_path(session.db_path(), store::kSyncName);
    if (platform::read_file_limited(path, store::kMaxSealedFileBytes, bytes) == platform::FileError::None) {
      before_ = store::SealedContent{std::string(store::kSyncName), std::move(bytes)};
    }
    state.pending = std::move(pending);
    Result<void> saved = save_sync_state(session, state);
    state.pending.reset();
    if (!saved.ok() && saved.error() != kStateTooLarge) return saved;
    written_ = saved.ok();
    return {};
  }
  // After a failure that wrote nothing anywhere: the State as it was, or,
  // when its file could not be read before, the State without the plan.
  void undo(const store::VaultSession& session, const State& state) {
    if (!written_) return;
    if (before_) {
      (void)store::write_sealed_content(session, *before_);
    } else {
      (void)save_sync_state(session, state);
    }
  }

 private:
  std::optional<store::SealedContent> before_;
  bool written_ = false;
};

// An upload that may have reached the server: accepted, or sent without
// an answer. Anything else was refused, and nothing of it is there.
bool may_have_landed(const Result<void>& sent) { return sent.ok() || sent.error() == kUploadUnconfirmed; }

// The sync document of `snapshot`, refused when no device could download
// it again.
Result<std::string> sync_document(const store::VaultSession& session, const vault::Snapshot& snapshot) {
  Result<std::string> document = store::build_sync_backup(session, snapshot);
  if (!document.ok()) return document;
  if (document->size() > store::kMaxBackupPayloadBytes) return fail(kSyncTooLarge);
  return document;
}

// The State after a good run: this baseline, now, no conflicts; the
// target and its check as they were.
State agreed_state(const State& before, vault::Snapshot baseline) {
  return State{before.config, std::move(baseline), domain::now_rfc3339(), {}, before.checked, before.device, {}};
}

// Before the first upload to a WebDAV target, the check that its server
// honours the preconditions every upload relies on; once passed, `state`
// keeps it (saved with the run's State, so a run that fails later checks
// again). A self-hosted server is the system's own and needs none. The
// probe carries this device's id, kept in the State before the probe is
// made (a State configured before there were ids gets one here).
Result<void> check_before_upload(const store::VaultSession& session, const platform::HttpClient& client,
                                 State& state) {
  if (state.config.kind != "webdav" || conditional_writes_checked(state)) return {};
  if (!state.device) {
    state.device = new_probe_id();
    if (Result<void> saved = save_sync_state(session, state); !saved.ok()) return saved;
  }
  if (Result<void> checked = check_conditional_writes(client, state.config, *state.device); !checked.ok()) {
    return checked;
  }
  state.checked = checked_target_of(state.config);
  return {};
}

// The records of one collection, sorted by their sync key; none when a
// record has no key (such values are then compared as they stand).
std::optional<std::vector<std::pair<std::string, const json::Value*>>> keyed(std::string_view collection,
                                                                             const json::Array& records) {
  std::vector<std::pair<std::string, const json::Value*>> out;
  out.reserve(records.size());
  for (const json::Value& record : records) {
    Result<std::string> key = sync_record_key(collection, record);
    if (!key.ok()) return std::nullopt;
    out.emplace_back(std::move(*key), &record);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

bool same_collection(std::string_view collection, const json::Array& a, const json::Array& b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  auto ka = keyed(collection, a);
  auto kb = keyed(collection, b);
  if (!ka || !kb) return false;
  for (size_t i = 0; i < ka->size(); ++i) {
    if ((*ka)[i].first != (*kb)[i].first || *(*ka)[i].second != *(*kb)[i].second) return false;
  }
  return true;
}

// The run's inputs: the vault as sync sees it and the remote file, when
// there is one.
struct Downloaded {
  vault::Snapshot local;
  std::optional<RemoteFile> remote;
};

Result<Downloaded> download(store::VaultSession& session, const platform::HttpClient& client, const State& state) {
  Result<vault::Snapshot> stored = session.read_snapshot();
  if (!stored.ok()) return stored.take_error();
  Downloaded out{normalise_sync_snapshot(std::move(*stored)), std::nullopt};
  Result<std::optional<RemoteFile>> fetched = fetch_remote_file(client, state.config);
  if (!fetched.ok()) return fetched.take_error();
  out.remote = std::move(*fetched);
  return out;
}

// No remote file: the vault goes up as the first copy and becomes the
// baseline.
Result<SyncStatus> upload_first(store::VaultSession& session, const platform::HttpClient& client, State& state,
                                vault::Snapshot local) {
  // A file deleted after an agreed run pauses uploads until the target
  // is configured afresh: recreating it here would undo a deliberate reset.
  if (state.baseline) return fail(kRemoteDeleted);
  if (Result<void> checked = check_before_upload(session, client, state); !checked.ok()) return checked.take_error();
  Result<std::string> document = sync_document(session, local);
  if (!document.ok()) return document.take_error();
  const State next_state = agreed_state(state, local);
  Result<store::SealedContent> next = seal_sync_state(session, next_state);
  if (!next.ok()) return next.take_error();
  // The vault is not written: the upload is the vault as read.
  PendingState pending;
  if (Result<void> kept = pending.save(session, state, PendingRun{digest_of(*document), std::move(local), {}});
      !kept.ok()) {
    return kept.take_error();
  }
  if (Result<void> sent = upload_remote_file(client, state.config, std::move(*document), std::nullopt); !sent.ok()) {
    if (!may_have_landed(sent)) pending.undo(session, state);
    return sent.take_error();
  }
  if (Result<void> saved = store::write_sealed_content(session, *next); !saved.ok()) return saved.take_error();
  return build_sync_status(next_state, {});
}

// The merge and, kept for the decision after it, copies of the two sides
// it took over, and the digest of the remote file's bytes.
struct Merged {
  MergeOutcome outcome;
  vault::Snapshot local;
  vault::Snapshot remote;
  std::string remote_digest;
};

// The baseline of the merge. A run cut off between its first write and its
// State left what it was about to do: while the remote file is still the
// one that run meant to leave there, the run agreed on that file (the
// remote side) once its write of the vault landed, which its mark in the
// database tells whatever was saved since, and on the vault as it read it
// when that write did not land (nothing of the merge reached the vault).
// Otherwise the stored baseline, which every later remote file descends
// from.
Result<vault::Snapshot> base_of(const store::VaultSession& session, const State& state,
                                std::string_view remote_digest, const vault::Snapshot& remote) {
  if (state.pending && state.pending->digest == remote_digest) {
    if (state.pending->mark) {
      Result<uint32_t> mark = session.database_mark();
      if (!mark.ok()) return mark.take_error();
      if (*mark == *state.pending->mark) return vault::Snapshot(remote);
    }
    return vault::Snapshot(state.pending->local);
  }
  return state.baseline ? *state.baseline : vault::Snapshot{};
}

Result<Merged> merge(store::VaultSession& session, const State& state, vault::Snapshot local,
                     RemoteFile& remote_file, const std::optional<std::string>& strategy) {
  Result<vault::Snapshot> opened = store::open_sync_backup(session, remote_file.text);
  if (!opened.ok()) return opened.take_error();
  vault::Snapshot remote = normalise_sync_snapshot(std::move(*opened));
  std::string remote_digest = digest_of(remote_file.text);
  // The text is needed again only for the conflict copies.
  if (!strategy) remote_file.text = std::string();
  // A copy: the State keeps its baseline for a save before the run's
  // first write.
  Result<vault::Snapshot> base = base_of(session, state, remote_digest, remote);
  if (!base.ok()) return base.take_error();
  Merged out{{}, local, remote, std::move(remote_digest)};
  Result<MergeOutcome> outcome =
      merge_sync_snapshots(std::move(*base), std::move(local), std::move(remote), strategy);
  if (!outcome.ok()) return outcome.take_error();
  out.outcome = std::move(*outcome);
  return out;
}

// Conflicts without a strategy: only their labels are kept, in the State
// as it was stored.
Result<SyncStatus> keep_conflict_labels(store::VaultSession& session, MergeOutcome outcome) {
  Result<std::optional<State>> kept = load_sync_state(session);
  if (!kept.ok()) return kept.take_error();
  if (!kept->has_value()) return fail(kNotConfigured);
  State& waiting = **kept;
  waiting.conflicts = outcome.conflicts;
  if (Result<void> saved = save_sync_state(session, waiting); !saved.ok()) return saved.take_error();
  return build_sync_status(waiting, std::move(outcome.conflicts));
}

// What the merge changes: the remote file, the vault, either or neither;
// with the vault as the run read it and the remote file's digest, for the
// State before the first write.
struct Writes {
  vault::Snapshot merged;
  bool upload = false;
  bool write_local = false;
  vault::Snapshot local;
  std::string remote_digest;
};

// Equal records have equal JSON values, so the decision first compares
// the records themselves, which costs far less than making their values,
// and makes the values only for snapshots whose records differ.

// The records of one collection, by their id.
template <class Record>
std::vector<const Record*> by_id(const std::vector<Record>& records) {
  std::vector<const Record*> out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(&record);
  std::sort(out.begin(), out.end(), [](const Record* a, const Record* b) { return a->id < b->id; });
  return out;
}

// Whether both lists hold equal records under each id, in any order, each
// id once (a repeated id answers no: the values decide then).
template <class Record>
bool same_records_by_id(const std::vector<Record>& a, const std::vector<Record>& b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  const std::vector<const Record*> ka = by_id(a), kb = by_id(b);
  for (size_t i = 0; i < ka.size(); ++i) {
    if (i > 0 && ka[i - 1]->id == ka[i]->id) return false;
    if (ka[i]->id != kb[i]->id || !(*ka[i] == *kb[i])) return false;
  }
  return true;
}

// Lists of plain values (finance and opaque records) are left to the
// values unless equal in order.
bool same_records_by_id(const std::vector<json::Value>& a, const std::vector<json::Value>& b) { return a == b; }

// A record held at most once (the settings, the cloud session): equal or not.
template <class Record>
bool same_records_by_id(const std::optional<Record>& a, const std::optional<Record>& b) {
  return a == b;
}

// Whether the two snapshots hold equal records, collection by collection
// (each of the vault's table of collections) in any order; a yes means
// their values pass same_records.
bool same_records_as_such(const vault::Snapshot& a, const vault::Snapshot& b) {
  return a.revision == b.revision &&
         vault::all_collections([&](const auto& c) { return same_records_by_id(a.*c.member, b.*c.member); });
}

Writes decide(Merged merged) {
  Writes out{std::move(merged.outcome.merged)};
  // Both compare by records, not by order: the vault reads back, and a
  // sync document opens, in the order of its storage ids, while the merge
  // is in key order, so comparing in order would rewrite the vault (its
  // revision raised) and upload the merge again on every run.
  out.upload = !same_records(out.merged, merged.remote);
  out.write_local = !same_records(out.merged, merged.local);
  out.local = std::move(merged.local);
  out.remote_digest = std::move(merged.remote_digest);
  return out;
}

// The document to upload, when the merge is to go up; every limit is
// checked before anything is sent.
Result<std::optional<std::string>> upload_document(const store::VaultSession& session,
                                                   const platform::HttpClient& client, State& state,
                                                   const Writes& writes) {
  if (!writes.upload) return std::optional<std::string>();
  if (Result<void> checked = check_before_upload(session, client, state); !checked.ok()) {
    return checked.take_error();
  }
  Result<std::string> built = sync_document(session, writes.merged);
  if (!built.ok()) return built.take_error();
  return std::optional<std::string>(std::move(*built));
}

// The merge into the vault (the upload sent before its commit) or only up,
// then the new State: its limit is checked before anything is sent, and
// it is written last. Before the first write the State records what the
// run is about to do (the remote file's bytes after it, the vault as read,
// the mark of the vault's write), so a run cut off after a write merges
// from what this one agreed on.
Result<SyncStatus> write_merge(store::VaultSession& session, const platform::HttpClient& client, State& state,
                               Writes writes, std::optional<std::string> document, const std::string& etag) {
  State next_state = agreed_state(state, std::move(writes.merged));
  Result<store::SealedContent> next = seal_sync_state(session, next_state);
  if (!next.ok()) return next.take_error();
  std::optional<uint32_t> mark;
  PendingState pending;
  if (writes.upload || writes.write_local) {
    if (writes.write_local) {
      Result<uint32_t> drawn = new_mark(session);
      if (!drawn.ok()) return drawn.take_error();
      mark = *drawn;
    }
    PendingRun plan{writes.upload ? digest_of(*document) : std::move(writes.remote_digest), std::move(writes.local),
                    mark};
    if (Result<void> kept = pending.save(session, state, std::move(plan)); !kept.ok()) return kept.take_error();
  }
  // Whether anything of the merge may have reached the server.
  bool landed = false;
  auto send = [&]() -> Result<void> {
    Result<void> sent = upload_remote_file(client, state.config, std::move(*document), etag);
    landed = may_have_landed(sent);
    return sent;
  };
  if (writes.write_local) {
    // A failed write of the vault commits nothing of it.
    Result<vault::Snapshot> written = session.write_merged_snapshot(
        std::move(*next_state.baseline), writes.upload ? store::VaultSession::BeforeCommit(send) : nullptr, mark);
    if (!written.ok()) {
      if (!landed) pending.undo(session, state);
      return written.take_error();
    }
  } else if (writes.upload) {
    if (Result<void> sent = send(); !sent.ok()) {
      if (!landed) pending.undo(session, state);
      return sent.take_error();
    }
  }
  if (Result<void> saved = store::write_sealed_content(session, *next); !saved.ok()) return saved.take_error();
  return build_sync_status(next_state, {});
}

}  // namespace

bool same_records(const json::Value& a, const json::Value& b) {
  if (!a.is_object() || !b.is_object()) return a == b;
  const json::Object& left = a.as_object();
  const json::Object& right = b.as_object();
  if (left.size() != right.size()) return false;
  for (const json::Member& member : left) {
    const json::Value* other = right.find(member.key);
    if (other == nullptr) return false;
    if (member.value.is_array() && other->is_array()) {
      if (!same_collection(member.key, member.value.as_array(), other->as_array())) return false;
    } else if (member.value != *other) {
      return false;
    }
  }
  return true;
}

bool same_records(const vault::Snapshot& a, const vault::Snapshot& b) {
  return same_records_as_such(a, b) || same_records(json::record_to_value(a), json::record_to_value(b));
}

Result<void> save_conflict_copies(store::VaultSession& session, std::string_view remote_text) {
  const std::string data_directory = platform::parent_directory(session.db_path());
  if (data_directory.empty()) return fail(kNoDirectory);
  const std::string directory = data_directory + "/" + std::string(kConflictCopiesDirectory);
  if (!platform::make_private_directories(directory)) return fail(kNoCopiesDirectory);
  const std::string name = directory + "/" + platform::new_uuid_v4();
  Result<std::string> local = store::export_encrypted_backup(session);
  if (!local.ok()) return local.take_error();
  // Created new (never through a link someone left there), readable by the
  // user alone: both hold the whole vault, encrypted.
  if (platform::write_new_private_file(name + "-local.json", *local) != platform::NewFile::Written) {
    return fail(kLocalCopyFailed);
  }
  if (platform::write_new_private_file(name + "-remote.json", remote_text) != platform::NewFile::Written) {
    return fail(kRemoteCopyFailed);
  }
  return {};
}

Result<SyncStatus> run_sync(store::VaultSession& session, const std::optional<std::string>& strategy,
                            const SyncNetwork& network) {
  // Only tested, never refreshed: a run by itself keeps no idle vault unlocked.
  if (!session.is_session_active()) return fail(store::kVaultLocked);
  if (strategy && *strategy != "local" && *strategy != "remote") return fail(kBadStrategy);
  Result<std::optional<State>> loaded = load_sync_state(session);
  if (!loaded.ok()) return loaded.take_error();
  if (!loaded->has_value()) return SyncStatus{};
  State& state = **loaded;
  Result<platform::HttpClient> client = build_sync_http_client(network);
  if (!client.ok()) return client.take_error();

  Result<Downloaded> downloaded = download(session, *client, state);
  if (!downloaded.ok()) return downloaded.take_error();
  if (!downloaded->remote) return upload_first(session, *client, state, std::move(downloaded->local));
  RemoteFile& remote_file = *downloaded->remote;

  Result<Merged> merged = merge(session, state, std::move(downloaded->local), remote_file, strategy);
  if (!merged.ok()) return merged.take_error();
  if (!strategy && !merged->outcome.conflicts.empty())
    return keep_conflict_labels(session, std::move(merged->outcome));
  if (strategy) {
    if (Result<void> kept = save_conflict_copies(session, remote_file.text); !kept.ok()) return kept.take_error();
  }
  Writes writes = decide(std::move(*merged));
  remote_file.text = std::string();  // the copies, if any, are written

  Result<std::optional<std::string>> document = upload_document(session, *client, state, writes);
  if (!document.ok()) return document.take_error();
  return write_merge(session, *client, state, std::move(writes), std::move(*document), remote_file.etag);
}

Result<SyncStatus> adopt_remote_vault(store::VaultSession& session, std::string_view password,
                                      const SyncNetwork& network) {
  Result<std::optional<State>> loaded = load_sync_state(session);
  if (!loaded.ok()) return loaded.take_error();
  if (!loaded->has_value()) return fail(kNotConfigured);
  State& state = **loaded;
  Result<platform::HttpClient> client = build_sync_http_client(network);
  if (!client.ok()) return client.take_error();
  Result<std::optional<RemoteFile>> fetched = fetch_remote_file(*client, state.config);
  if (!fetched.ok()) return fetched.take_error();
  if (!fetched->has_value()) return fail(kNoRemoteVault);
  Result<vault::Snapshot> restored = store::restore_encrypted_backup(session, (*fetched)->text, password);
  if (!restored.ok()) return restored.take_error();
  // The restore removed the old file "sync"; the target loaded before it
  // survives, sealed now under the adopted vault's key.
  State adopted = agreed_state(state, normalise_sync_snapshot(std::move(*restored)));
  if (Result<void> saved = save_sync_state(session, adopted); !saved.ok()) return saved.take_error();
  return build_sync_status(adopted, {});
}

}  // namespace tarnu::sync
