// The router's table: one row per command of the local web API, each
// reading the command's argument record in the local web's wording (its
// later keys when the body reaches them), calling the command's body
// (commands/command_bodies.hpp) on the session the router holds, and
// writing the answer as a value tree, whose keys the reply writes sorted.
// After an unlock, a creation or a restore the sync target is taken from
// the environment (VARNELLO_SELF_SYNC_URL, VARNELLO_ACCESS_TOKEN). The two
// model calls have rows of their own, run without the vault's lock; the
// cloud account's rows and the sync-server sign-in hold it across their
// requests, as every row does (the sign-in's rows also reach the server's
// own pace slot).

#include "http/web_router.hpp"

#include <algorithm>

#include "commands/ai_commands.hpp"
#include "commands/command_arguments.hpp"
#include "commands/command_bodies.hpp"
#include "json/sorted_keys.hpp"
#include "json/wipe.hpp"
#include "platform/secret.hpp"
#include "platform/unmoved_text.hpp"
#include "store/backup_size.hpp"
#include "json/writer.hpp"

namespace tarnu::http {
namespace {

using commands::ArgReader;
using commands::Caller;
using commands::kLocalWebEntry;
using commands::VaultHold;

using Body = WebAnswer (*)(store::VaultSession&, ArgReader&);

// The two model calls: the vault is checked under its lock, which is then
// released, so a chat that takes minutes holds up no other vault user.
WebAnswer ai_chat(ArgReader& args) {
  Result<commands::AiChatArgs> given = args.read<commands::AiChatArgs>();
  if (!given.ok()) return given.take_error();
  Result<std::string> reply = commands::web_ai_chat(given->request);
  if (!reply.ok()) return reply.take_error();
  return value_answer(json::Value(std::move(*reply)));
}

WebAnswer ai_health(ArgReader& args) {
  Result<commands::AiConfigArgs> given = args.read<commands::AiConfigArgs>();
  if (!given.ok()) return given.take_error();
  Result<bool> available = commands::web_ai_health(given->config);
  if (!available.ok()) return available.take_error();
  return value_answer(json::Value(*available));
}

struct WebCommand {
  std::string_view name;
  Body body;
};

// The local web's forms of the bodies' answers.
//
// Every body that answers a snapshot answers the vault as it now stands
// in the database: after a save, the local web form the session wrote
// beside that save's write, so its lists stand in the order a reload
// answers. It is written from the snapshot only when the save kept none
// (nothing changed, or the kept copy could not be made).
WebAnswer answer(store::VaultSession& session, Result<vault::Snapshot> snapshot) {
  if (!snapshot.ok()) return snapshot.take_error();
  if (store::VaultSession::SharedText kept = session.saved_form(kWebSnapshotForm)) return ReplyText(std::move(kept));
  return snapshot_answer(*snapshot);
}
WebAnswer answer(Result<vault::Snapshot>) = delete;

WebAnswer answer(Result<void> done) {
  if (!done.ok()) return done.take_error();
  return value_answer(json::Value());
}

WebAnswer answer(Result<std::string> text) {
  if (!text.ok()) return text.take_error();
  return value_answer(json::Value(std::move(*text)));
}

WebAnswer answer(Result<json::Value> value) {
  if (!value.ok()) return value.take_error();
  return value_answer(*value);
}

template <class R>
WebAnswer answer(Result<R> record) {
  if (!record.ok()) return record.take_error();
  return value_answer(commands::web_form(*record));
}

struct UnlockedCommand {
  std::string_view name;
  WebAnswer (*body)(ArgReader&);
};

constexpr UnlockedCommand kUnlockedCommands[] = {{"ai_chat", &ai_chat}, {"ai_health", &ai_health}};

const UnlockedCommand* find_unlocked_command(std::string_view name) {
  for (const UnlockedCommand& command : kUnlockedCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

constexpr WebCommand kCommands[] = {
    {"vault_status",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       Result<commands::VaultStatus> status = commands::vault_status(vault, kLocalWebEntry);
       if (!status.ok()) return status.take_error();
       json::Value value = commands::web_form(*status);
       if (!kLocalWebEntry.status_has_bridge_error) {
         std::erase_if(value.as_object().members(), [](const json::Member& m) { return m.key == "bridgeError"; });
       }
       return value_answer(value);
     }},
    {"initialize_vault",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::PasswordArgs> given = args.read<commands::PasswordArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       if (Result<void> done = commands::initialize_vault(vault, Caller::local_web(), std::move(given->value));
           !done.ok()) {
         return done.take_error();
       }
       return answer(commands::apply_sync_environment(vault));
     }},
    {"unlock_vault",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::PasswordArgs> given = args.read<commands::PasswordArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       if (Result<void> done = commands::unlock_vault(vault, Caller::local_web(), std::move(given->value));
           !done.ok()) {
         return done.take_error();
       }
       return answer(commands::apply_sync_environment(vault));
     }},
    {"lock_vault",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::lock_vault(vault, Caller::local_web()));
     }},
    {"set_idle_minutes",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::IdleMinutesArgs> given = args.read<commands::IdleMinutesArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::set_idle_minutes(vault, given->minutes));
     }},
    {"load_snapshot",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       // The sorted form is kept beside the window's, each an entry's own
       // bytes; sorted here only when the session could not keep the vault.
       // The reply is sent from the kept bytes themselves.
       VaultHold vault = VaultHold::held(session);
       return commands::load_snapshot_shared(vault, kWebSnapshotForm, &json::sort_object_keys);
     }},
    {"save_snapshot",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::SaveSnapshotArgs> given = args.read<commands::SaveSnapshotArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::save_snapshot(vault, std::move(given->snapshot), given->unlink_ids));
     }},
    {"import_tarnu_json",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::VaultFileArgs> given = args.read<commands::VaultFileArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::import_tarnu_json(vault, given->value));
     }},
    {"preview_tarnu_json",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::VaultFileArgs> given = args.read<commands::VaultFileArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::preview_tarnu_json(vault, given->value));
     }},
    {"export_redacted",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::ExportRedactedArgs> given = args.read<commands::ExportRedactedArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::export_redacted(vault, std::move(given->mask_private)));
     }},
    {"export_backup",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::export_backup(vault));
     }},
    // The environment step follows a restore too; the restore stands when
    // it fails, and its text comes back beside the restored vault.
    {"import_backup",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::ImportBackupArgs> given = args.read<commands::ImportBackupArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       Result<vault::Snapshot> restored = commands::import_backup(vault, given->payload, std::move(given->password));
       if (!restored.ok()) return restored.take_error();
       Result<void> environment = commands::apply_sync_environment(vault);
       if (environment.ok()) return snapshot_answer(*restored);
       json::Value value = json::record_to_value(*restored);
       value.as_object().insert("restoreWarning", json::Value("已导入；同步设置未完成：" + environment.error()));
       return value_answer(value);
     }},
    {"export_sync_backup",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::export_sync_backup(vault));
     }},
    {"begin_text_capture",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::TextCaptureArgs> given = args.read<commands::TextCaptureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::begin_text_capture(vault, given->text, given->input_type));
     }},
    {"capture_website_account",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::WebsiteCaptureArgs> given = args.read<commands::WebsiteCaptureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::capture_website_account(vault, given->request));
     }},
    {"stage_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::StageProposalArgs> given = args.read<commands::StageProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::stage_proposal(vault, kLocalWebEntry, given->capture_id,
                                                       std::move(given->content), std::move(given->provider)));
     }},
    {"revise_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::ReviseProposalArgs> given = args.read<commands::ReviseProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(
           session, commands::revise_proposal(vault, kLocalWebEntry, given->proposal_id, std::move(given->content)));
     }},
    {"confirm_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::ConfirmProposalArgs> given = args.read<commands::ConfirmProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session,
                     commands::confirm_proposal(vault, std::move(given->proposal_id), std::move(given->content)));
     }},
    {"undo_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::UndoProposalArgs> given = args.read<commands::UndoProposalArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::undo_proposal(vault, std::move(given->proposal_id)));
     }},
    {"dismiss_capture",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::DismissCaptureArgs> given = args.read<commands::DismissCaptureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::dismiss_capture(vault, kLocalWebEntry, given->value));
     }},
    {"save_ai_config",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::AiConfigArgs> given = args.read<commands::AiConfigArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(session, commands::save_ai_config(vault, std::move(given->config)));
     }},
    // The local web never starts the local model runtime.
    {"warm_local_model", [](store::VaultSession&, ArgReader&) -> WebAnswer { return value_answer(json::Value()); }},
    // No voice and no global shortcuts here: the fixed answers.
    {"voice_status",
     [](store::VaultSession&, ArgReader&) -> WebAnswer {
       return value_answer(commands::web_form(commands::VoiceStatus{}));
     }},
    {"quick_capture_status",
     [](store::VaultSession&, ArgReader&) -> WebAnswer {
       return value_answer(commands::web_form(commands::QuickCapture{}));
     }},
    {"sync_status",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_status(vault));
     }},
    {"sync_configure",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::SyncConfigureArgs> given = args.read<commands::SyncConfigureArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_configure(vault, std::move(given->config)));
     }},
    {"sync_run",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       // Only a text is a strategy; any other value runs without one.
       Result<commands::SyncRunArgs> given = args.read<commands::SyncRunArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_run(vault, given->strategy));
     }},
    {"sync_adopt",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::PasswordArgs> given = args.read<commands::PasswordArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_adopt(vault, std::move(given->value)));
     }},
    {"sync_disconnect",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_disconnect(vault));
     }},
    {"cloud_status",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::cloud_status(vault));
     }},
    {"cloud_device_start",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::cloud_device_start(vault, Caller::local_web(), nullptr));
     }},
    {"cloud_device_poll",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::cloud_device_poll(vault, Caller::local_web()));
     }},
    {"cloud_request",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<commands::CloudRequestArgs> given = args.read<commands::CloudRequestArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::cloud_request(vault, kLocalWebEntry, given->path, given->body));
     }},
    {"cloud_logout",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::cloud_logout(vault, Caller::local_web()));
     }},
};

// The sync-server sign-in: the vault held as for every row, and the pace
// slot of this server, taken last.
using LoginBody = WebAnswer (*)(store::VaultSession&, commands::ServerLoginSlot&, ArgReader&);

struct LoginCommand {
  std::string_view name;
  LoginBody body;
};

constexpr LoginCommand kLoginCommands[] = {
    {"sync_server_start",
     [](store::VaultSession&, commands::ServerLoginSlot& pace, ArgReader& args) -> WebAnswer {
       Result<commands::UrlArgs> given = args.read<commands::UrlArgs>();
       if (!given.ok()) return given.take_error();
       return answer(commands::sync_server_start(kLocalWebEntry, pace, nullptr, {}, given->value));
     }},
    {"sync_server_poll",
     [](store::VaultSession& session, commands::ServerLoginSlot& pace, ArgReader& args) -> WebAnswer {
       Result<commands::ServerPollArgs> given = args.read<commands::ServerPollArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_server_poll(vault, pace, {}, given->url, given->device_code, given->automatic));
     }},
    {"sync_cloud_connect",
     [](store::VaultSession& session, commands::ServerLoginSlot&, ArgReader& args) -> WebAnswer {
       Result<commands::CloudConnectArgs> given = args.read<commands::CloudConnectArgs>();
       if (!given.ok()) return given.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_cloud_connect(vault, {}, given->value));
     }},
};

const LoginCommand* find_login_command(std::string_view name) {
  for (const LoginCommand& command : kLoginCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

const WebCommand* find_command(std::string_view name) {
  for (const WebCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

WebAnswer value_answer(const json::Value& value) {
  return std::make_shared<const platform::WipedString>(json::to_compact_text(value));
}

void write_web_snapshot(std::string& out, const vault::Snapshot& snapshot) {
  // Written with its keys in order, as sort_object_keys would leave it,
  // and without moving as it grows: it holds the vault's secrets (the AI
  // key). A vault whose text is larger is refused on saving.
  static std::atomic<size_t> largest{0};
  std::string text = platform::write_unmoved(largest, store::kMaxBackupBytes, [&](std::string& into) {
    json::SortedCompactWriter writer(into);
    json::write_record(writer, snapshot);
  });
  if (out.empty()) {
    out.swap(text);
  } else {
    out.append(text);
    platform::wipe_string(text);
  }
}

WebAnswer snapshot_answer(const vault::Snapshot& snapshot) {
  auto text = std::make_shared<platform::WipedString>();
  write_web_snapshot(*text, snapshot);
  return ReplyText(std::move(text));
}

WebAnswer dispatch_web_command(std::string_view name, json::Value args, VaultSlot& vault,
                               commands::ServerLoginSlot& server_login) {
  commands::CommandArgs owned = std::move(args);
  // What the body left of the arguments (a password, a key) is wiped when
  // the call is done, whichever way it ends.
  struct WipeArgs {
    commands::CommandArgs& args;
    ~WipeArgs() {
      if (json::Value* tree = std::get_if<json::Value>(&args)) json::wipe_value(*tree);
    }
  } wipe_args{owned};
  try {
    if (const UnlockedCommand* command = find_unlocked_command(name)) {
      if (Result<void> unlocked = commands::check_vault_unlocked(vault); !unlocked.ok())
        return unlocked.take_error();
      ArgReader reader(name, owned, kLocalWebEntry);
      return command->body(reader);
    }
    // The lock comes first: a poisoned one answers before the name is looked at.
    return vault.with([&](store::VaultSession& session) -> WebAnswer {
      ArgReader reader(name, owned, kLocalWebEntry);
      if (const WebCommand* command = find_command(name)) return command->body(session, reader);
      if (const LoginCommand* command = find_login_command(name))
        return command->body(session, server_login, reader);
      return fail(std::string(kUnsupportedCommand));
    });
  } catch (const commands::SlotFault& fault) {
    // The body failed while holding the lock: the lock stays poisoned.
    return fail(fault.text);
  }
}

WebAnswer invoke_web_command(json::Value body, VaultSlot& vault, commands::ServerLoginSlot& server_login) {
  json::Value* command = json::find_member(body, "command");
  if (command == nullptr || !command->is_string()) return fail("命令缺失");
  json::Value args;
  if (json::Value* given = body.as_object().find("args")) args = std::move(*given);
  return dispatch_web_command(command->as_string(), std::move(args), vault, server_login);
}

}  // namespace tarnu::http
