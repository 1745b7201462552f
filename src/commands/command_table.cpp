// The window's command table: every command this build can answer, with
// whether it runs in order on the caller's thread or as a task, the text a
// task answers when its work ends without a result, and the row that reads
// the command's argument record (in the window's wording, every key before
// the body), calls the body and writes its answer in the window's form
// (records in declaration order). Commands whose subsystem is not built here are left
// out and answer the unknown-command text.

#include "commands/ai_commands.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_arguments.hpp"
#include "commands/command_bodies.hpp"
#include "commands/quick_capture.hpp"
#include "platform/secret.hpp"
#include "json/writer.hpp"

namespace tarnu::commands {
namespace {

// One line of the table, held as compile-time data. A body is given the host at each call and
// captures nothing, so the rows are constants that fit whichever CommandHost is built;
// window_command_table ties them to one host.
struct Row {
  std::string_view name;
  Runs runs;
  WindowBody body;
  // Left empty by the synchronous rows. run_body reads it just for Runs::Async, so an asynchronous
  // row without it would answer a thrown fault with an empty error text.
  std::string_view interrupted_text = {};
};

// The window's forms of the bodies' answers.
Answer snapshot_answer(Result<vault::Snapshot> snapshot) {
  // The error has to leave before the dereference below, as in the other helpers here: *snapshot
  // holds a value only once ok() is true.
  if (!snapshot.ok()) return snapshot.take_error();
  std::string out;
  json::write_record(out, *snapshot);
  return out;
}

// For text that is already JSON. It goes out as it stands; text_answer would quote and escape it,
// and the window would receive a string where it expects a record.
Answer text_or_error(Result<std::string> json) {
  if (!json.ok()) return json.take_error();
  return std::move(*json);
}

// Success has no value to report, but an answer must still be valid JSON, so it becomes the
// literal null.
Answer null_or_error(Result<void> done) {
  if (!done.ok()) return done.take_error();
  return null_answer();
}

Answer ids_answer(Result<std::vector<std::string>> ids) {
  if (!ids.ok()) return ids.take_error();
  std::string out;
  json::CompactWriter w(out);
  // The array is opened and closed outside the loop, so an empty list still answers [] while the
  // ids a and b answer ["a","b"].
  w.begin_array();
  for (const std::string& id : *ids) {
    w.element();
    w.string(id);
  }
  w.end_array();
  return out;
}

// For bodies that build a value tree instead of a typed record. The key order then comes from the
// tree, not from the declaration order of a struct.
Answer value_answer(Result<json::Value> value) {
  if (!value.ok()) return value.take_error();
  return json::to_compact_text(*value);
}

// Works for each record type that window_form accepts; a row whose body returns some other type
// fails to compile here and not at run time.
template <class R>
Answer record_answer(Result<R> answer) {
  if (!answer.ok()) return answer.take_error();
  return window_form(*answer);
}

// The hold is returned by value into a local of the row, so it lives until the row has turned the
// body's result into an answer. Rows with arguments call this after reading them, which lets a
// refused record return without touching the vault.
VaultHold vault_of(CommandHost& host) { return VaultHold::locking(*host.state.vault); }

// Dispatcher::find walks these rows from the top and stops at the first equal name, so of two rows
// with the same name the second would never run. The comparison is exact, case included.
constexpr Row kRows[] = {
    {"vault_status", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       // kWindowEntry marks the call as coming through the window; run_body gives the same entry
       // to the ArgReader.
       VaultHold vault = vault_of(host);
       return record_answer(vault_status(vault, kWindowEntry));
     }},
    {"initialize_vault", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       // read gives either the complete record or an error. On an error the row answers with it
       // and the body never runs, so a body can count on having its arguments. The rows below that
       // take arguments follow the same steps.
       Result<PasswordArgs> given = args.read<PasswordArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // Nothing may read given->value after this line, since the password is moved on to the
       // body.
       return null_or_error(initialize_vault(vault, Caller::window(host.state), std::move(given->value)));
     }},
    {"unlock_vault", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<PasswordArgs> given = args.read<PasswordArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(unlock_vault(vault, Caller::window(host.state), std::move(given->value)));
     }},
    {"unlock_device", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       // The reader has no parameter name because this command takes no arguments: the row reads
       // none and goes straight to the vault.
       VaultHold vault = vault_of(host);
       return null_or_error(unlock_device(vault, Caller::window(host.state)));
     }},
    {"lock_vault", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return null_or_error(lock_vault(vault, Caller::window(host.state)));
     }},
    {"set_device_unlock", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<EnabledArgs> given = args.read<EnabledArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(set_device_unlock(vault, given->enabled));
     }},
    {"set_idle_minutes", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<IdleMinutesArgs> given = args.read<IdleMinutesArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(set_idle_minutes(vault, given->minutes));
     }},
    {"load_snapshot", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       // load_snapshot_text delivers finished JSON text, hence text_or_error. Rows whose bodies
       // return a Snapshot need snapshot_answer to write it out first.
       return text_or_error(load_snapshot_text(vault));
     }},
    {"save_snapshot", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<SaveSnapshotArgs> given = args.read<SaveSnapshotArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // The snapshot sent by the window is moved into the body, and the answer is built from the
       // Snapshot the body returns, so the two need not be equal.
       return snapshot_answer(save_snapshot(vault, std::move(given->snapshot), given->unlink_ids));
     }},
    {"search_snapshot", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<SearchArgs> given = args.read<SearchArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return ids_answer(search_snapshot(vault, given->value));
     }},
    {"impact_lookup", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ImpactArgs> given = args.read<ImpactArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return ids_answer(impact_lookup(vault, given->entity_id, given->hops));
     }},
    {"begin_text_capture", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<TextCaptureArgs> given = args.read<TextCaptureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(begin_text_capture(vault, given->text, given->input_type));
     }},
    {"read_capture_clipboard", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       // Clipboard text is plain text and must be quoted: a clipboard holding the word null
       // answers "null" in quotes, which the window can tell apart from the literal null.
       return text_answer(read_capture_clipboard(vault, host.ports.clipboard));
     }},
    {"capture_website_account", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<WebsiteCaptureArgs> given = args.read<WebsiteCaptureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(capture_website_account(vault, given->request));
     }},
    {"stage_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<StageProposalArgs> given = args.read<StageProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(stage_proposal(vault, kWindowEntry, given->capture_id, std::move(given->content),
                                             std::move(given->provider)));
     }},
    {"revise_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ReviseProposalArgs> given = args.read<ReviseProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(revise_proposal(vault, kWindowEntry, given->proposal_id, std::move(given->content)));
     }},
    {"confirm_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ConfirmProposalArgs> given = args.read<ConfirmProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // Two different members are moved in one call. Neither argument reads what the other moves,
       // so the order in which the compiler evaluates them does not matter.
       return snapshot_answer(confirm_proposal(vault, std::move(given->proposal_id), std::move(given->content)));
     }},
    {"undo_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<UndoProposalArgs> given = args.read<UndoProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(undo_proposal(vault, std::move(given->proposal_id)));
     }},
    {"dismiss_capture", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<DismissCaptureArgs> given = args.read<DismissCaptureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(dismiss_capture(vault, kWindowEntry, given->value));
     }},
    {"save_ai_config", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<AiConfigArgs> given = args.read<AiConfigArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(save_ai_config(vault, std::move(given->config)));
     }},
    {"cloud_status", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return record_answer(cloud_status(vault));
     }},
    {"sync_disconnect", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return null_or_error(sync_disconnect(vault));
     }},
    {"quick_capture_status", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer { return record_answer(quick_capture_status(host.state)); }},
    {"set_quick_capture_enabled", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<EnabledArgs> given = args.read<EnabledArgs>();
       if (!given.ok()) return given.take_error();
       // Without the desktop's shortcuts nothing can be registered.
       if (host.ports.shortcuts == nullptr) return fail(kShortcutsUpdateFailed);
       // The null check above makes this dereference valid. It comes after the arguments are read,
       // so a malformed record gets its own error even on a desktop without shortcuts. The data
       // directory is resolved anew at each call.
       return record_answer(
           save_quick_capture_enabled(host.state, *host.ports.shortcuts, resolve_app_data_dir(), given->enabled));
     }},
    {"cloud_open", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<CloudPathArgs> given = args.read<CloudPathArgs>();
       if (!given.ok()) return given.take_error();
       // The row takes no vault hold: the opener, the configured site and the path from the window
       // are not vault state.
       return null_or_error(cloud_open(host.ports.opener, host.settings.cloud_site, given->value));
     }},
    {"open_vaultwarden", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<VaultwardenArgs> given = args.read<VaultwardenArgs>();
       if (!given.ok()) return given.take_error();
       return null_or_error(open_vaultwarden(host.ports.opener, given->value));
     }},
    {"web_open", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       // This row hands on host.web, the second state object beside AppState, together with the
       // directory for private hand-off files.
       return null_or_error(web_open(host.web, host.ports.opener, host.settings.runtime_dir));
     }},
    {"open_voice_prerequisite", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       // The setting is empty on Linux, so the body can be called with an empty download page
       // there.
       return null_or_error(open_voice_prerequisite(host.ports.opener, host.settings.vc_runtime_download));
     }},
    {"cancel_voice_transcription", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer { return null_or_error(cancel_voice_transcription(host.state)); }},
    {"voice_status", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer { return record_answer(voice_status(host.settings.voice)); }},
    {"transcribe_voice", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       // A refused language leaves the recording to the record, which zeroes it.
       Result<TranscribeVoiceArgs> given = args.read<TranscribeVoiceArgs>();
       if (!given.ok()) return given.take_error();
       // This must stay a task: cancel_voice_transcription is synchronous, and if the
       // transcription held the turn of the synchronous commands, a cancel would not start before
       // the transcription had ended. The row takes no vault hold for the wait either.
       Result<std::string> transcript = transcribe_voice(host, given->wav_base64, given->language);
       if (!transcript.ok()) return transcript.take_error();
       // The answer is written by hand and not through text_answer, which would take over the
       // transcript and free it without zeroing it.
       std::string out;
       json::append_string(out, *transcript);
       // The wipe has to follow append_string, which still reads the transcript, and come before
       // the return, after which the buffer is freed.
       platform::wipe_string(*transcript);
       return out;
     },
     kTranscriptionInterrupted},
    {"export_backup", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return text_answer(export_backup(vault));
     }},
    {"import_backup", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ImportBackupArgs> given = args.read<ImportBackupArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(import_backup(vault, given->payload, std::move(given->password)));
     }},
    {"import_tarnu_json", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<VaultFileArgs> given = args.read<VaultFileArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(import_tarnu_json(vault, given->value));
     }},
    {"preview_tarnu_json", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<VaultFileArgs> given = args.read<VaultFileArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // Reads the same argument record as import_tarnu_json, so the window can send one file
       // first here and then there. The preview answers a record about the file, the import a
       // whole Snapshot.
       return record_answer(preview_tarnu_json(vault, given->value));
     }},
    {"export_redacted", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ExportRedactedArgs> given = args.read<ExportRedactedArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return text_answer(export_redacted(vault, std::move(given->mask_private)));
     }},
    {"save_export_file", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ExportFileArgs> given = args.read<ExportFileArgs>();
       if (!given.ok()) return given.take_error();
       // Run as a task so that time spent in a dialog does not keep the synchronous commands from
       // their turn. No vault hold is taken, as the payload comes from the window.
       Result<bool> saved = save_export_file(host.ports.dialogs, given->filename, given->payload);
       if (!saved.ok()) return saved.take_error();
       // A false result is an answer and not an error. Both words are valid JSON as they stand, so
       // no writer is needed.
       return std::string(*saved ? "true" : "false");
     },
     "导出中断"},
    {"read_import_file", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       // Two layers wrap the text: the Result tells failure from success, and the optional inside
       // tells a text from none.
       Result<std::optional<std::string>> text = read_import_file(host.ports.dialogs);
       if (!text.ok()) return text.take_error();
       // Has to come before **text, which needs a filled optional. A text that is present but
       // empty passes this check and answers "" in quotes, so null is kept for no text at all.
       if (!*text) return null_answer();
       return text_answer(std::move(**text));
     },
     "文件读取中断"},
    {"sync_status", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       // Tasks run outside the arrival order, so for an asynchronous row it is this hold, not a
       // turn, that governs its access to the vault beside other commands.
       VaultHold vault = vault_of(host);
       return record_answer(sync_status(vault));
     },
     "同步状态中断"},
    // The sync-server sign-in and linking answer value trees (keys sorted),
    // the status among them.
    {"sync_server_start", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<UrlArgs> given = args.read<UrlArgs>();
       if (!given.ok()) return given.take_error();
       // The pending login passed here is the same object that sync_server_poll receives, so the
       // two commands share it across separate invocations. No vault hold is taken for the start.
       return record_answer(sync_server_start(kWindowEntry, *host.state.pending_server_login, host.ports.opener,
                                              host.settings.sync_network, given->value));
     },
     "服务器授权中断"},
    {"sync_server_poll", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ServerPollArgs> given = args.read<ServerPollArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // Takes both the vault hold and the pending login. The hold is acquired first, in the line
       // above; keep that order in new code that needs both.
       return value_answer(sync_server_poll(vault, *host.state.pending_server_login, host.settings.sync_network,
                                            given->url, given->device_code, given->automatic));
     },
     "服务器授权中断"},
    {"sync_cloud_connect", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<CloudConnectArgs> given = args.read<CloudConnectArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       Result<SyncStatus> status = sync_cloud_connect(vault, host.settings.sync_network, given->value);
       if (!status.ok()) return status.take_error();
       // Converted to a value tree so that its keys come out sorted like those of
       // sync_server_poll. record_answer would write a record in declaration order instead.
       return value_answer(sync::sync_status_to_value(*status));
     },
     "同步连接中断"},
    {"cloud_open_payment", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<UrlArgs> given = args.read<UrlArgs>();
       if (!given.ok()) return given.take_error();
       return null_or_error(open_payment_page(host.ports.opener, given->value));
     }},
    {"cloud_device_start", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       // Unlike sync_server_start, this sign-in goes through the vault, so the hold is taken
       // before the opener is used.
       return record_answer(cloud_device_start(vault, Caller::window(host.state), host.ports.opener));
     },
     "设备登录中断"},
    {"cloud_device_poll", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return value_answer(cloud_device_poll(vault, Caller::window(host.state)));
     },
     "设备登录中断"},
    {"cloud_request", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<CloudRequestArgs> given = args.read<CloudRequestArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // The path and the body stay owned by `given`, which lives until the row returns and so
       // outlasts the call.
       return value_answer(cloud_request(vault, kWindowEntry, given->path, given->body));
     },
     "云请求中断"},
    {"cloud_logout", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return null_or_error(cloud_logout(vault, Caller::window(host.state)));
     },
     "云退出中断"},
    {"sync_configure", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<SyncConfigureArgs> given = args.read<SyncConfigureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return record_answer(sync_configure(vault, std::move(given->config)));
     },
     "同步设置中断"},
    {"sync_run", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<SyncRunArgs> given = args.read<SyncRunArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       return record_answer(sync_run(vault, given->strategy));
     },
     "同步中断"},
    {"sync_adopt", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<PasswordArgs> given = args.read<PasswordArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = vault_of(host);
       // Takes the same record as unlock_vault but answers with a record where unlock_vault
       // answers null.
       return record_answer(sync_adopt(vault, std::move(given->value)));
     },
     "同步导入中断"},
    {"ai_chat", Runs::Async, &ai_chat, "模型请求中断"},
    {"ai_health", Runs::Async, &ai_health, "模型检查中断"},
    {"warm_local_model", Runs::Async, &warm_local_model, "模型预热中断"},
    {"prepare_local_model", Runs::Async, &prepare_local_model, "模型准备中断"},
    {"prepare_voice_model", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       // No vault hold is taken, so fetching the missing files does not keep one alive for the
       // length of a download.
       return null_or_error(
           prepare_voice_model(host.state, host.ports.events, host.settings.voice, host.settings.voice_downloads));
     },
     "语音准备中断"},
};

// Turns the constant rows into the specs a Dispatcher takes. Each body captures the host by
// reference, so the table must not outlive it; CommandHost cannot be copied, which keeps that
// reference from ending up in a second host's dispatcher.
std::vector<CommandSpec> window_command_table(CommandHost& host) {
  std::vector<CommandSpec> table;
  for (const Row& row : kRows) {
    // Copied so that the closure holds the body itself and not a reference to the loop variable.
    // The name and the interrupted text are views into string literals and stay valid for the
    // whole run.
    WindowBody body = row.body;
    table.push_back(CommandSpec{row.name, row.runs, [&host, body](ArgReader& args) { return body(host, args); },
                                row.interrupted_text});
  }
  return table;
}

}  // namespace

// Members are initialized in the order of their declaration, whatever the order of this list.
// dispatcher_ is declared last, so *this already has its state, ports and settings when the table
// is built; the rows merely store the reference and first use it on a dispatch.
CommandHost::CommandHost(AppState& app_state, WebState& web_state, Ports desktop, CommandSettings command_settings)
    : state(app_state),
      web(web_state),
      ports(desktop),
      settings(std::move(command_settings)),
      dispatcher_(window_command_table(*this)) {}

}  // namespace tarnu::commands
