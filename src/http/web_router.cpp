// The router's table and the bodies that are its own rather than the
// capture and proposal ones. Commands whose subsystem this build lacks
// (sync runs and sign-ins, the cloud account requests) are not in the
// table yet, so they answer the router's unknown-command text.

#include "http/web_router.hpp"

#include <chrono>

#include "ai/ai_config.hpp"
#include "ai/ai_config_check.hpp"
#include "commands/ai_commands.hpp"
#include "commands/app_state.hpp"
#include "http/web_args.hpp"
#include "http/web_capture.hpp"
#include "json/sorted_keys.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "store/backup.hpp"
#include "store/sealed_files.hpp"
#include "store/tarnu_file.hpp"
#include "vault/redacted_export.hpp"
#include "vault/website_capture.hpp"

namespace tarnu::http {
namespace {

using Body = WebAnswer (*)(store::VaultSession&, json::Value&);

WebAnswer vault_status(store::VaultSession& session, json::Value&) {
  session.apply_idle_lock();
  bool exists = !session.db_path().empty() && platform::path_exists(session.db_path());
  bool unlocked = session.is_session_active();
  uint64_t entity_count = 0;
  if (unlocked) {
    Result<vault::Snapshot> snapshot = session.read_snapshot();
    if (!snapshot.ok()) return snapshot.take_error();
    entity_count = snapshot->entities.size();
  }
  uint64_t idle_minutes = 0;
  if (session.idle_timeout()) {
    idle_minutes = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(*session.idle_timeout()).count() / 60);
  }
  json::Object status;
  status.insert("deviceUnlockEnabled", false);
  status.insert("entityCount", entity_count);
  status.insert("exists", exists);
  status.insert("idleMinutes", idle_minutes);
  status.insert("unlocked", unlocked);
  return value_answer(json::Value(std::move(status)));
}

WebAnswer initialize_vault(store::VaultSession& session, json::Value& args) {
  Result<std::string> password = required_string_arg(args, "password");
  if (!password.ok()) return password.take_error();
  Result<void> created = session.create_vault(*password);
  commands::wipe_text(*password);
  if (!created.ok()) return created.take_error();
  return value_answer(json::Value());
}

WebAnswer unlock_vault(store::VaultSession& session, json::Value& args) {
  Result<std::string> password = required_string_arg(args, "password");
  if (!password.ok()) return password.take_error();
  // The page loads the vault itself afterwards; the decrypted copy goes.
  Result<vault::Snapshot> opened = session.unlock_with_password(*password);
  commands::wipe_text(*password);
  if (!opened.ok()) return opened.take_error();
  return value_answer(json::Value());
}

WebAnswer lock_vault(store::VaultSession& session, json::Value&) {
  session.lock_session();
  return value_answer(json::Value());
}

WebAnswer set_idle_minutes(store::VaultSession& session, json::Value& args) {
  Result<uint32_t> minutes = minutes_arg(args);
  if (!minutes.ok()) return minutes.take_error();
  if (Result<void> saved = store::save_idle_minutes(session, *minutes); !saved.ok()) return saved.take_error();
  return value_answer(json::Value());
}

WebAnswer load_snapshot(store::VaultSession& session, json::Value&) {
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  return snapshot_answer(*snapshot);
}

WebAnswer save_snapshot(store::VaultSession& session, json::Value& args) {
  Result<vault::Snapshot> snapshot = record_arg<vault::Snapshot>(args, "snapshot", &vault::snapshot_from_value);
  if (!snapshot.ok()) return snapshot.take_error();
  std::vector<std::string> unlink_ids = text_list_arg(args, "unlinkIds");
  return saved_snapshot_answer(session.write_snapshot(std::move(*snapshot), unlink_ids));
}

WebAnswer export_backup(store::VaultSession& session, json::Value&) {
  Result<std::string> backup = store::export_encrypted_backup(session);
  if (!backup.ok()) return backup.take_error();
  return value_answer(json::Value(std::move(*backup)));
}

// The restored snapshot. The sync environment step that follows a restore
// comes with the sync subsystem; until then nothing can fail after the
// restore, so no "restoreWarning" is added.
WebAnswer import_backup(store::VaultSession& session, json::Value& args) {
  Result<std::string> payload = required_string_arg(args, "payload");
  if (!payload.ok()) return payload.take_error();
  Result<std::string> password = required_string_arg(args, "password");
  if (!password.ok()) return password.take_error();
  Result<vault::Snapshot> restored = store::restore_encrypted_backup(session, *payload, *password);
  commands::wipe_text(*password);
  if (!restored.ok()) return restored.take_error();
  return snapshot_answer(*restored);
}

WebAnswer export_redacted(store::VaultSession& session, json::Value& args) {
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  Result<bool> mask_private = required_bool_arg(args, "maskPrivate");
  if (!mask_private.ok()) return mask_private.take_error();
  store::TarnuFile file{std::string(store::kTarnuFileFormat), store::kTarnuFileVersion,
                        vault::build_redacted_export(*snapshot, *mask_private)};
  return value_answer(json::Value(store::write_tarnu_file_json_pretty(file)));
}

WebAnswer capture_website_account(store::VaultSession& session, json::Value& args) {
  Result<capture::CaptureRequest> request =
      record_ref_arg<capture::CaptureRequest>(args, "request", &capture::capture_request_from_value_ref);
  if (!request.ok()) return request.take_error();
  Result<vault::WebsiteAccount> saved =
      vault::save_website_account(session, request->title, request->url, request->identity_id);
  if (!saved.ok()) return saved.take_error();
  return snapshot_answer(saved->snapshot);
}

WebAnswer save_ai_config(store::VaultSession& session, json::Value& args) {
  Result<ai::AiConfig> config = record_arg<ai::AiConfig>(args, "config", &ai::ai_config_from_value);
  if (!config.ok()) return config.take_error();
  if (Result<void> valid = ai::validate_ai_config(*config); !valid.ok()) return valid.take_error();
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  snapshot->ai_config = std::move(*config);
  return saved_snapshot_answer(session.write_snapshot(std::move(*snapshot), {}));
}

WebAnswer warm_local_model(store::VaultSession&, json::Value&) { return value_answer(json::Value()); }

WebAnswer voice_status(store::VaultSession&, json::Value&) {
  json::Object status;
  status.insert("model", "");
  status.insert("prerequisite", json::Value());
  status.insert("ready", false);
  status.insert("supported", false);
  return value_answer(json::Value(std::move(status)));
}

WebAnswer quick_capture_status(store::VaultSession&, json::Value&) {
  json::Object status;
  status.insert("enabled", false);
  status.insert("shortcuts", json::Array());
  return value_answer(json::Value(std::move(status)));
}

// As far as this build knows sync: no settings file means not configured;
// a file it cannot read is reported as damaged rather than as no settings.
WebAnswer sync_status(store::VaultSession& session, json::Value&) {
  if (!session.is_session_active()) return fail("Vault 已锁定");
  auto stored = store::read_sealed_file(session, store::kSyncName);
  if (!stored.ok()) return stored.take_error();
  if (stored->has_value()) return fail("同步设置损坏");
  json::Object status;
  status.insert("automatic", false);
  status.insert("configured", false);
  status.insert("conflicts", json::Array());
  status.insert("kind", "webdav");
  status.insert("lastSync", json::Value());
  status.insert("url", "");
  status.insert("username", "");
  return value_answer(json::Value(std::move(status)));
}

WebAnswer cloud_status(store::VaultSession& session, json::Value&) {
  Result<vault::Snapshot> snapshot = session.read_snapshot();
  if (!snapshot.ok()) return snapshot.take_error();
  std::optional<domain::CloudSession>& cloud = snapshot->cloud_session;
  json::Object status;
  if (!cloud) {
    status.insert("connected", false);
    return value_answer(json::Value(std::move(status)));
  }
  // Equal to now is already over.
  status.insert("connected", cloud->expires_at > commands::now_unix_ms());
  status.insert("email", cloud->email);
  status.insert("expiresAt", cloud->expires_at);
  commands::wipe_text(cloud->token);
  return value_answer(json::Value(std::move(status)));
}

// The two model calls: the vault is checked under its lock, which is then
// released, so a chat that takes minutes holds up no other vault user.
WebAnswer ai_chat(json::Value& args) {
  Result<ai::ChatRequest> request = record_arg<ai::ChatRequest>(args, "request", &ai::chat_request_from_value);
  if (!request.ok()) return request.take_error();
  Result<std::string> reply = commands::web_ai_chat(*request);
  if (!reply.ok()) return reply.take_error();
  return value_answer(json::Value(std::move(*reply)));
}

WebAnswer ai_health(json::Value& args) {
  Result<ai::AiConfig> config = record_arg<ai::AiConfig>(args, "config", &ai::ai_config_from_value);
  if (!config.ok()) return config.take_error();
  Result<bool> available = commands::web_ai_health(*config);
  if (!available.ok()) return available.take_error();
  return value_answer(json::Value(*available));
}

struct WebCommand {
  std::string_view name;
  Body body;
};

struct UnlockedCommand {
  std::string_view name;
  WebAnswer (*body)(json::Value&);
};

constexpr UnlockedCommand kUnlockedCommands[] = {{"ai_chat", &ai_chat}, {"ai_health", &ai_health}};

const UnlockedCommand* find_unlocked_command(std::string_view name) {
  for (const UnlockedCommand& command : kUnlockedCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

constexpr WebCommand kCommands[] = {
    {"vault_status", &vault_status},
    {"initialize_vault", &initialize_vault},
    {"unlock_vault", &unlock_vault},
    {"lock_vault", &lock_vault},
    {"set_idle_minutes", &set_idle_minutes},
    {"load_snapshot", &load_snapshot},
    {"save_snapshot", &save_snapshot},
    {"import_tarnu_json", &web_import_tarnu_json},
    {"preview_tarnu_json", &web_preview_tarnu_json},
    {"export_redacted", &export_redacted},
    {"export_backup", &export_backup},
    {"import_backup", &import_backup},
    {"begin_text_capture", &web_begin_text_capture},
    {"capture_website_account", &capture_website_account},
    {"stage_proposal", &web_stage_proposal},
    {"revise_proposal", &web_revise_proposal},
    {"confirm_proposal", &web_confirm_proposal},
    {"undo_proposal", &web_undo_proposal},
    {"dismiss_capture", &web_dismiss_capture},
    {"save_ai_config", &save_ai_config},
    {"warm_local_model", &warm_local_model},
    {"voice_status", &voice_status},
    {"quick_capture_status", &quick_capture_status},
    {"sync_status", &sync_status},
    {"cloud_status", &cloud_status},
};

const WebCommand* find_command(std::string_view name) {
  for (const WebCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

WebAnswer value_answer(const json::Value& value) { return json::to_compact_text(value); }

WebAnswer snapshot_answer(const vault::Snapshot& snapshot) {
  std::string text;
  vault::write_snapshot_json(text, snapshot);
  return json::sort_object_keys(text);
}

bool is_web_command(std::string_view name) {
  return find_command(name) != nullptr || find_unlocked_command(name) != nullptr;
}

WebAnswer dispatch_web_command(std::string_view name, json::Value args, VaultSlot& vault) {
  try {
    if (const UnlockedCommand* command = find_unlocked_command(name)) {
      if (Result<void> unlocked = commands::check_vault_unlocked(vault); !unlocked.ok()) return unlocked.take_error();
      return command->body(args);
    }
    // The lock comes first: a poisoned one answers before the name is looked at.
    return vault.with([&](store::VaultSession& session) -> WebAnswer {
      const WebCommand* command = find_command(name);
      if (command == nullptr) return fail(std::string(kUnsupportedCommand));
      return command->body(session, args);
    });
  } catch (const commands::SlotFault& fault) {
    // The body failed while holding the lock: the lock stays poisoned.
    return fail(fault.text);
  }
}

WebAnswer invoke_web_command(json::Value body, VaultSlot& vault) {
  json::Value* command = body.is_object() ? body.as_object().find("command") : nullptr;
  if (command == nullptr || !command->is_string()) return fail("命令缺失");
  json::Value args;
  if (json::Value* given = body.as_object().find("args")) args = std::move(*given);
  return dispatch_web_command(command->as_string(), std::move(args), vault);
}

}  // namespace tarnu::http
