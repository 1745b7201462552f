// The command bodies: each command's work written once, as a typed
// function over the vault (VaultHold) and, where it needs them, the other
// slots of AppState. Both entries call them: the window's command table
// (command_table.cpp) and the local web's router (http/web_router.cpp).
// An entry's row reads the command's argument record (command_arguments.hpp)
// in its own wording, calls the body and writes the answer in its own form;
// EntryRules (entry_rules.hpp) lists everything the two entries do
// differently.
//
// A later subsystem adds a command so: its body here (declaration in this
// header, definition in the area's *_commands.cpp, answering a record of
// answers.hpp or of its own module when it is not a Snapshot, a text or
// nothing); its argument record in command_arguments.hpp when it takes
// any (an argument the body reaches after a check of its own is a Later);
// one row in each entry that serves it (kRows of command_table.cpp,
// kCommands of web_router.cpp); its tests (the body's in tests/commands,
// the local web's answers in tests/http).
//
// Bodies hold the vault lock only inside VaultHold::with, take no other
// lock but the slots they are given, and answer a value or one error text.
// Any thread.
#pragma once

#include <cassert>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ai_config.hpp"
#include "capture/capture_records.hpp"
#include "capture/proposal.hpp"
#include "cloud/cloud_login.hpp"
#include "commands/answers.hpp"
#include "commands/command_host.hpp"
#include "commands/entry_rules.hpp"
#include "store/vault_session.hpp"
#include "sync/server_login.hpp"
#include "sync/sync_records.hpp"
#include "sync/sync_transport.hpp"

namespace tarnu::commands {

// The vault as a body reaches it. The window's bodies take the vault lock
// for each with(), so checks that need no vault run before it; the local
// web's router holds the lock for the whole command and hands the session.
class VaultHold {
 public:
  static VaultHold locking(Slot<store::VaultSession>& slot) { return VaultHold(&slot, nullptr); }
  static VaultHold held(store::VaultSession& session) { return VaultHold(nullptr, &session); }

  // Runs body(session) under the vault lock; a poisoned lock answers its
  // text without running it.
  template <class F>
  auto with(F&& body) -> std::invoke_result_t<F, store::VaultSession&> {
    if (slot_ != nullptr) return slot_->with(std::forward<F>(body));
    return body(*session_);
  }

 private:
  VaultHold(Slot<store::VaultSession>* slot, store::VaultSession* session) : slot_(slot), session_(session) {}
  Slot<store::VaultSession>* slot_;
  store::VaultSession* session_;
};

// The calling entry, for the bodies whose difference between the entries
// reaches the window's own state (its pending sign-in, a cloud session
// parked while the vault was locked, the voice work): the entry's rules,
// and that state, which only the window's calls carry. The rules decide
// what a body does; it reaches the window's state only under a rule that
// is the window's, and the two are paired here alone.
class Caller {
 public:
  static Caller window(AppState& state) { return Caller(kWindowEntry, &state); }
  static Caller local_web() { return Caller(kLocalWebEntry, nullptr); }

  const EntryRules& rules() const { return *rules_; }
  // Only under a rule that is the window's.
  AppState& window_state() const {
    assert(window_ != nullptr);
    return *window_;
  }

 private:
  Caller(const EntryRules& rules, AppState* window) : rules_(&rules), window_(window) {}
  const EntryRules* rules_;
  AppState* window_;
};

// The local web carries no window state: none of its rules may reach it.
static_assert(!kLocalWebEntry.unlock_moves_parked_session && !kLocalWebEntry.lock_stops_window_work &&
                  kLocalWebEntry.cloud_login_waits_in_vault,
              "a rule of the local web reaches the window's state");

// Vault commands. The three unlocking bodies move a cloud session that
// arrived while the vault was locked into it, where the entry parks one
// (EntryRules::unlock_moves_parked_session).
Result<VaultStatus> vault_status(VaultHold& vault, const EntryRules& entry);
Result<void> initialize_vault(VaultHold& vault, const Caller& caller, std::string password);
Result<void> unlock_vault(VaultHold& vault, const Caller& caller, std::string password);
Result<void> unlock_device(VaultHold& vault, const Caller& caller);
// Where the entry says so (EntryRules::lock_stops_window_work), a
// transcription in progress is cancelled and the sign-ins waiting in the
// window's state dropped before the vault locks (each slot taken and
// released in turn; a poisoned one stops the lock there); otherwise the
// session only is locked.
Result<void> lock_vault(VaultHold& vault, const Caller& caller);
Result<void> set_device_unlock(VaultHold& vault, bool enabled);
Result<void> set_idle_minutes(VaultHold& vault, uint32_t minutes);

// Moves a cloud session that arrived while the vault was locked into the
// vault just unlocked; `session` is held under the vault lock.
Result<void> persist_pending_cloud_session(store::VaultSession& session, Slot<PendingCloudSession>& pending);

// Graph and capture commands.
Result<vault::Snapshot> load_snapshot(VaultHold& vault);
// load_snapshot's answer as text in an entry's form (`reform` of the
// compact text, kept under `form`; none: the compact text itself). While
// the vault stays unlocked and unchanged every call answers the same bytes
// without reading the vault again.
Result<std::string> load_snapshot_text(VaultHold& vault, std::string_view form = {},
                                       store::VaultSession::TextForm reform = nullptr);
// load_snapshot_text's bytes in the form `form` as the kept bytes themselves,
// shared with the session and never copied.
Result<store::VaultSession::SharedText> load_snapshot_shared(VaultHold& vault, std::string_view form,
                                                             store::VaultSession::TextForm reform);
Result<vault::Snapshot> save_snapshot(VaultHold& vault, vault::Snapshot snapshot,
                                      const std::vector<std::string>& unlink_ids);
Result<std::vector<std::string>> search_snapshot(VaultHold& vault, std::string_view query);
Result<std::vector<std::string>> impact_lookup(VaultHold& vault, std::string_view entity_id, uint64_t hops);
// The text and its input type ("text" when none) are checked before the
// vault is reached.
Result<vault::Snapshot> begin_text_capture(VaultHold& vault, std::string_view text,
                                           const std::optional<std::string>& input_type);
Result<vault::Snapshot> capture_website_account(VaultHold& vault, const capture::CaptureRequest& request);

// Proposal commands.
Result<vault::Snapshot> stage_proposal(VaultHold& vault, const EntryRules& entry, std::string_view capture_id,
                                       capture::Proposal content, Later<std::string> provider);
Result<vault::Snapshot> revise_proposal(VaultHold& vault, const EntryRules& entry, std::string_view proposal_id,
                                        capture::Proposal content);
// An already confirmed proposal answers the vault as read and needs no content.
Result<vault::Snapshot> confirm_proposal(VaultHold& vault, Later<std::string> proposal_id,
                                         Later<capture::Proposal> content);
Result<vault::Snapshot> undo_proposal(VaultHold& vault, Later<std::string> proposal_id);
Result<vault::Snapshot> dismiss_capture(VaultHold& vault, const EntryRules& entry, std::string_view capture_id);

// Settings and status commands. The model settings are checked before the
// vault is reached.
Result<vault::Snapshot> save_ai_config(VaultHold& vault, ai::AiConfig config);
Result<CloudStatus> cloud_status(VaultHold& vault);
Result<void> sync_disconnect(VaultHold& vault);

// Sync commands (sync_commands.cpp): the status and the target; the checks
// of the vault state are the sync engine's own.
Result<SyncStatus> sync_status(VaultHold& vault);
Result<SyncStatus> sync_configure(VaultHold& vault, sync::Config config);
// A run (strategy none, or any text for the engine to judge) and an
// adoption; the password is wiped when the body returns or throws.
Result<SyncStatus> sync_run(VaultHold& vault, const std::optional<std::string>& strategy);
Result<SyncStatus> sync_adopt(VaultHold& vault, std::string password);
// The local web's own: the vault as one sync document (normalised, under
// the vault's own key), and the sync target from the environment after an
// unlock, a creation or a restore.
Result<std::string> export_sync_backup(VaultHold& vault);
Result<void> apply_sync_environment(VaultHold& vault);

// The sync-server sign-in and linking (sync_login_commands.cpp). The start
// needs no vault and records the server's pace in `pace` (the window opens
// the verification page); the poll and the linking hold the vault for
// their whole run, requests included, and take `pace` only last.
Result<sync::ServerLoginStart> sync_server_start(const EntryRules& entry, ServerLoginSlot& pace, UrlOpener* opener,
                                                 const sync::SyncNetwork& network, std::string_view url);
Result<json::Value> sync_server_poll(VaultHold& vault, ServerLoginSlot& pace, const sync::SyncNetwork& network,
                                     std::string_view url, std::string_view device_code, bool automatic);
Result<SyncStatus> sync_cloud_connect(VaultHold& vault, const sync::SyncNetwork& network, std::string_view id);

// Import and export commands. A plain vault file is parsed before the
// vault is reached; the texts answered are the backup and the indented
// redacted file.
Result<std::string> export_backup(VaultHold& vault);
Result<vault::Snapshot> import_backup(VaultHold& vault, std::string_view payload, std::string password);
Result<std::string> export_redacted(VaultHold& vault, Later<bool> mask_private);
Result<vault::Snapshot> import_tarnu_json(VaultHold& vault, std::string_view text);
Result<ImportPreview> preview_tarnu_json(VaultHold& vault, std::string_view text);

// Commands only the window serves: the clipboard, the system's opener and
// the file dialogs of the desktop (none given: nothing to read or open).
// The clipboard's text, trimmed, once the vault is found unlocked.
Result<std::string> read_capture_clipboard(VaultHold& vault, Clipboard* clipboard);
Result<void> open_vaultwarden(UrlOpener* opener, std::string_view reference);
// Opens the local web page with its access token through a private file
// in `runtime_dir` (the user's runtime directory when empty).
Result<void> web_open(WebState& web, UrlOpener* opener, const std::string& runtime_dir);
Result<void> cloud_open(UrlOpener* opener, std::string_view site, std::string_view path);
Result<void> cancel_voice_transcription(AppState& state);
Result<void> open_voice_prerequisite(UrlOpener* opener, std::string_view download_page);

// Voice commands (voice_commands.cpp), window only: the local web answers
// its fixed voice status and has no transcription.
inline constexpr std::string_view kRecordingTooLong = "录音超过 60 秒";
inline constexpr std::string_view kRecordingEncoding = "录音编码无效";
inline constexpr std::string_view kTranscriptionBusy = "已有语音正在转写，请稍后重试";
inline constexpr std::string_view kVoiceBusy = "语音正在使用，请稍后重试";
inline constexpr std::string_view kTranscriptionInterrupted = "语音转写中断";
// The Base64 length of the largest recording a transcription accepts.
inline constexpr size_t kMaxRecordingBase64 = 2560060;
Result<voice::VoiceStatus> voice_status(const voice::VoiceSettings& settings);
// With the vault checked before and after; `wav_base64` is zeroed over its
// capacity whatever the outcome.
Result<std::string> transcribe_voice(CommandHost& host, std::string& wav_base64, std::string_view language);
// The blocking work: `voice_lock` only tried (held or poisoned: busy), and
// held while the recording is transcribed.
Result<std::string> transcribe_voice_task(Slot<bool>& voice_lock, const Transcriber& transcribe,
                                          const std::string& data_dir, platform::SecretBytes recording,
                                          std::string_view language, uint64_t start_generation,
                                          const std::atomic<uint64_t>& counter);

// Voice preparation (voice_prepare_commands.cpp): once the vault is found
// unlocked, the speech program and its model are made ready under
// `voice_lock`, which is only tried (kVoiceBusy while a transcription or
// another preparation holds it, or for good once poisoned); each step
// reaches the page through `events` as kVoiceProgressEvent.
inline constexpr std::string_view kVoiceProgressEvent = "tarnu-voice-progress";
Result<void> prepare_voice_model(AppState& state, EventEmitter* events, const voice::VoiceSettings& settings,
                                 const voice::VoiceDownloads& downloads);

// The cloud-account commands of both entries. A sign-in in progress waits
// where the entry keeps it (EntryRules::cloud_login_waits_in_vault): in
// the window's state, where start and poll work with the vault locked and
// a session finished while it is locked parks, or in the vault session,
// which must then be unlocked. cloud_request and cloud_logout take the
// vault only for their reads and writes, not across the request (a held
// session stays held). Sign-out takes the stored session out of the vault
// before it tells the service.
Result<cloud::CloudLoginStart> cloud_device_start(VaultHold& vault, const Caller& caller, UrlOpener* opener);
Result<json::Value> cloud_device_poll(VaultHold& vault, const Caller& caller);
Result<json::Value> cloud_request(VaultHold& vault, const EntryRules& entry, std::string_view path,
                                  const std::optional<json::Value>& body);
Result<void> cloud_logout(VaultHold& vault, const Caller& caller);
Result<void> open_payment_page(UrlOpener* opener, std::string_view url);
// The chosen file's text; none when the dialog was cancelled.
Result<std::optional<std::string>> read_import_file(FileDialogs* dialogs);
// Whether the text was written; false when the dialog was cancelled.
Result<bool> save_export_file(FileDialogs* dialogs, std::string_view filename, std::string_view payload);

// A row of the window's table: reads the arguments, runs the body, writes
// the answer.
using WindowBody = Answer (*)(CommandHost&, ArgReader&);

}  // namespace tarnu::commands
