// The window's command table: every command this build can answer, with
// whether it runs in order on the caller's thread or as a task, and the
// text a task answers when its work ends without a result. Commands whose
// subsystem is not built here are left out and answer the unknown-command
// text.

#include "commands/ai_commands.hpp"
#include "commands/command_bodies.hpp"

namespace tarnu::commands {
namespace {

using Body = Answer (*)(CommandHost&, ArgReader&);

struct Row {
  std::string_view name;
  Runs runs;
  Body body;
  std::string_view interrupted_text = {};
};

constexpr Row kRows[] = {
    {"vault_status", Runs::Sync, &vault_status},
    {"initialize_vault", Runs::Sync, &initialize_vault},
    {"unlock_vault", Runs::Sync, &unlock_vault},
    {"unlock_device", Runs::Sync, &unlock_device},
    {"lock_vault", Runs::Sync, &lock_vault},
    {"set_device_unlock", Runs::Sync, &set_device_unlock},
    {"set_idle_minutes", Runs::Sync, &set_idle_minutes},
    {"load_snapshot", Runs::Sync, &load_snapshot},
    {"save_snapshot", Runs::Sync, &save_snapshot},
    {"search_snapshot", Runs::Sync, &search_snapshot},
    {"impact_lookup", Runs::Sync, &impact_lookup},
    {"begin_text_capture", Runs::Sync, &begin_text_capture},
    {"read_capture_clipboard", Runs::Sync, &read_capture_clipboard},
    {"capture_website_account", Runs::Sync, &capture_website_account},
    {"stage_proposal", Runs::Sync, &stage_proposal},
    {"revise_proposal", Runs::Sync, &revise_proposal},
    {"confirm_proposal", Runs::Sync, &confirm_proposal},
    {"undo_proposal", Runs::Sync, &undo_proposal},
    {"dismiss_capture", Runs::Sync, &dismiss_capture},
    {"save_ai_config", Runs::Sync, &save_ai_config},
    {"cloud_status", Runs::Sync, &cloud_status},
    {"sync_disconnect", Runs::Sync, &sync_disconnect},
    {"cloud_open", Runs::Sync, &cloud_open},
    {"open_vaultwarden", Runs::Sync, &open_vaultwarden},
    {"web_open", Runs::Sync, &web_open},
    {"open_voice_prerequisite", Runs::Sync, &open_voice_prerequisite},
    {"cancel_voice_transcription", Runs::Sync, &cancel_voice_transcription},
    {"export_backup", Runs::Sync, &export_backup},
    {"import_backup", Runs::Sync, &import_backup},
    {"import_tarnu_json", Runs::Sync, &import_tarnu_json},
    {"preview_tarnu_json", Runs::Sync, &preview_tarnu_json},
    {"export_redacted", Runs::Sync, &export_redacted},
    {"save_export_file", Runs::Async, &save_export_file, "导出中断"},
    {"read_import_file", Runs::Async, &read_import_file, "文件读取中断"},
    {"sync_status", Runs::Async, &sync_status, "同步状态中断"},
    {"ai_chat", Runs::Async, &ai_chat, "模型请求中断"},
    {"ai_health", Runs::Async, &ai_health, "模型检查中断"},
    {"warm_local_model", Runs::Async, &warm_local_model, "模型预热中断"},
};

std::vector<CommandSpec> window_command_table(CommandHost& host) {
  std::vector<CommandSpec> table;
  for (const Row& row : kRows) {
    Body body = row.body;
    table.push_back(CommandSpec{row.name, row.runs, [&host, body](ArgReader& args) { return body(host, args); },
                                row.interrupted_text});
  }
  return table;
}

}  // namespace

CommandHost::CommandHost(AppState& app_state, WebState& web_state, Ports desktop, CommandSettings command_settings)
    : state(app_state),
      web(web_state),
      ports(desktop),
      settings(std::move(command_settings)),
      dispatcher_(window_command_table(*this)) {}

}  // namespace tarnu::commands
