// The router's table: one row per command of the local web API, each
// reading its arguments in the local web's wording where its body reaches
// them, calling the command's body (commands/command_bodies.hpp) on the
// session the router holds, and writing the answer as a value tree, whose
// keys the reply writes sorted. After an unlock, a creation or a restore
// the sync target is taken from the environment (VARNELLO_SELF_SYNC_URL,
// VARNELLO_ACCESS_TOKEN). The two model calls have rows of their own, run
// without the vault's lock; the cloud account's rows and the sync-server
// sign-in hold it across their requests, as every row does (the sign-in's
// rows also reach the server's own pace slot).

#include "http/web_router.hpp"

#include <algorithm>

#include "ai/ai_config.hpp"
#include "cloud/cloud_login.hpp"
#include "commands/ai_commands.hpp"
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
using commands::kLocalWebEntry;
using commands::Later;
using commands::VaultHold;

using Body = WebAnswer (*)(store::VaultSession&, ArgReader&);

// The two model calls: the vault is checked under its lock, which is then
// released, so a chat that takes minutes holds up no other vault user.
WebAnswer ai_chat(ArgReader& args) {
  Result<ai::ChatRequest> request = args.record<ai::ChatRequest>("request", &ai::chat_request_from_value);
  if (!request.ok()) return request.take_error();
  Result<std::string> reply = commands::web_ai_chat(*request);
  if (!reply.ok()) return reply.take_error();
  return value_answer(json::Value(std::move(*reply)));
}

WebAnswer ai_health(ArgReader& args) {
  Result<ai::AiConfig> config = args.record<ai::AiConfig>("config", &json::record_from_value<ai::AiConfig>);
  if (!config.ok()) return config.take_error();
  Result<bool> available = commands::web_ai_health(*config);
  if (!available.ok()) return available.take_error();
  return value_answer(json::Value(*available));
}

struct WebCommand {
  std::string_view name;
  Body body;
};

// The local web's forms of the bodies' answers.
WebAnswer answer(Result<vault::Snapshot> snapshot) {
  if (!snapshot.ok()) return snapshot.take_error();
  return snapshot_answer(*snapshot);
}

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

// An argument read when the body reaches it.
Later<std::string> text_later(ArgReader& args, std::string_view key) {
  return Later<std::string>::read_by([&args, key] { return args.text(key); });
}

Result<capture::Proposal> content_arg(ArgReader& args) {
  return args.record<capture::Proposal>("content", &json::record_from_value<capture::Proposal>);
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
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = VaultHold::held(session);
       if (Result<void> done = commands::initialize_vault(vault, std::move(*password), nullptr); !done.ok()) {
         return done.take_error();
       }
       return answer(commands::apply_sync_environment(vault));
     }},
    {"unlock_vault",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = VaultHold::held(session);
       if (Result<void> done = commands::unlock_vault(vault, std::move(*password), nullptr); !done.ok()) {
         return done.take_error();
       }
       return answer(commands::apply_sync_environment(vault));
     }},
    {"lock_vault",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::lock_vault(vault));
     }},
    {"set_idle_minutes",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<uint32_t> minutes = args.u32("minutes");
       if (!minutes.ok()) return minutes.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::set_idle_minutes(vault, *minutes));
     }},
    {"load_snapshot",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer {
       // The sorted form is kept beside the window's, each an entry's own
       // bytes; sorted here only when the session could not keep the vault.
       VaultHold vault = VaultHold::held(session);
       return commands::load_snapshot_text(vault, kWebSnapshotForm, &json::sort_object_keys);
     }},
    {"save_snapshot",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<vault::Snapshot> snapshot =
           args.record<vault::Snapshot>("snapshot", &json::record_from_value<vault::Snapshot>);
       if (!snapshot.ok()) return snapshot.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::save_snapshot(vault, std::move(*snapshot), args.texts_of_list("unlinkIds")));
     }},
    {"import_tarnu_json",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> text = args.text("text");
       if (!text.ok()) return text.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::import_tarnu_json(vault, *text));
     }},
    {"preview_tarnu_json",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> text = args.text("text");
       if (!text.ok()) return text.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::preview_tarnu_json(vault, *text));
     }},
    {"export_redacted",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(
           commands::export_redacted(vault, Later<bool>::read_by([&args] { return args.boolean("maskPrivate"); })));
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
       Result<std::string> payload = args.text("payload");
       if (!payload.ok()) return payload.take_error();
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = VaultHold::held(session);
       Result<vault::Snapshot> restored = commands::import_backup(vault, *payload, std::move(*password));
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
       Result<std::string> text = args.text("text");
       if (!text.ok()) return text.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::begin_text_capture(vault, *text, args.text_if_given("inputType")));
     }},
    {"capture_website_account",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<capture::CaptureRequest> request =
           args.record_ref<capture::CaptureRequest>("request", &capture::capture_request_from_value_ref);
       if (!request.ok()) return request.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::capture_website_account(vault, *request));
     }},
    {"stage_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> capture_id = args.text("captureId");
       if (!capture_id.ok()) return capture_id.take_error();
       Result<capture::Proposal> content = content_arg(args);
       if (!content.ok()) return content.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::stage_proposal(vault, kLocalWebEntry, *capture_id, std::move(*content),
                                              text_later(args, "provider")));
     }},
    {"revise_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> proposal_id = args.text("proposalId");
       if (!proposal_id.ok()) return proposal_id.take_error();
       Result<capture::Proposal> content = content_arg(args);
       if (!content.ok()) return content.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::revise_proposal(vault, kLocalWebEntry, *proposal_id, std::move(*content)));
     }},
    {"confirm_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(
           commands::confirm_proposal(vault, text_later(args, "proposalId"),
                                      Later<capture::Proposal>::read_by([&args] { return content_arg(args); })));
     }},
    {"undo_proposal",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       VaultHold vault = VaultHold::held(session);
       return answer(commands::undo_proposal(vault, text_later(args, "proposalId")));
     }},
    {"dismiss_capture",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> capture_id = args.text("captureId");
       if (!capture_id.ok()) return capture_id.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::dismiss_capture(vault, kLocalWebEntry, *capture_id));
     }},
    {"save_ai_config",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<ai::AiConfig> config = args.record<ai::AiConfig>("config", &json::record_from_value<ai::AiConfig>);
       if (!config.ok()) return config.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::save_ai_config(vault, std::move(*config)));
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
       Result<sync::Config> config = args.record<sync::Config>("config", &sync::config_from_value);
       if (!config.ok()) return config.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_configure(vault, std::move(*config)));
     }},
    {"sync_run",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       // Only a text is a strategy; any other value runs without one.
       const std::optional<std::string> strategy = args.text_if_given("strategy");
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_run(vault, strategy));
     }},
    {"sync_adopt",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_adopt(vault, std::move(*password)));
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
       return answer(cloud::start_cloud_login(session));
     }},
    {"cloud_device_poll",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer { return answer(cloud::poll_cloud_login(session)); }},
    {"cloud_request",
     [](store::VaultSession& session, ArgReader& args) -> WebAnswer {
       // The path first: an unknown one is refused before the vault is touched.
       Result<std::string> path = args.text("path");
       if (!path.ok()) return path.take_error();
       if (!cloud::is_page_cloud_path(*path)) return fail(cloud::kBadCloudPath);
       Result<std::optional<json::Value>> body = args.optional_value("body");
       if (!body.ok()) return body.take_error();
       return answer(cloud::proxy_cloud_request(session, *path, *body));
     }},
    {"cloud_logout",
     [](store::VaultSession& session, ArgReader&) -> WebAnswer { return answer(cloud::logout_cloud(session)); }},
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
       Result<std::string> url = args.text("url");
       if (!url.ok()) return url.take_error();
       return answer(commands::sync_server_start(kLocalWebEntry, pace, nullptr, {}, *url));
     }},
    {"sync_server_poll",
     [](store::VaultSession& session, commands::ServerLoginSlot& pace, ArgReader& args) -> WebAnswer {
       Result<std::string> url = args.text("url");
       if (!url.ok()) return url.take_error();
       Result<std::string> device_code = args.text("deviceCode");
       if (!device_code.ok()) return device_code.take_error();
       Result<bool> automatic = args.boolean("automatic");
       if (!automatic.ok()) return automatic.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_server_poll(vault, pace, {}, *url, *device_code, *automatic));
     }},
    {"sync_cloud_connect",
     [](store::VaultSession& session, commands::ServerLoginSlot&, ArgReader& args) -> WebAnswer {
       Result<std::string> id = args.text("id");
       if (!id.ok()) return id.take_error();
       VaultHold vault = VaultHold::held(session);
       return answer(commands::sync_cloud_connect(vault, {}, *id));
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

WebAnswer value_answer(const json::Value& value) { return json::to_compact_text(value); }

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
  std::string text;
  write_web_snapshot(text, snapshot);
  return text;
}

bool is_web_command(std::string_view name) {
  return find_command(name) != nullptr || find_login_command(name) != nullptr ||
         find_unlocked_command(name) != nullptr;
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
      ArgReader reader(name, owned, commands::ArgWording::LocalWeb);
      return command->body(reader);
    }
    // The lock comes first: a poisoned one answers before the name is looked at.
    return vault.with([&](store::VaultSession& session) -> WebAnswer {
      ArgReader reader(name, owned, commands::ArgWording::LocalWeb);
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
  json::Value* command = body.is_object() ? body.as_object().find("command") : nullptr;
  if (command == nullptr || !command->is_string()) return fail("命令缺失");
  json::Value args;
  if (json::Value* given = body.as_object().find("args")) args = std::move(*given);
  return dispatch_web_command(command->as_string(), std::move(args), vault, server_login);
}

}  // namespace tarnu::http
