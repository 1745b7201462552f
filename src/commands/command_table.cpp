// The window's command table: every command this build can answer, with
// whether it runs in order on the caller's thread or as a task, the text a
// task answers when its work ends without a result, and the row that reads
// the arguments (all of them, in the window's wording, before the body),
// calls the body and writes its answer in the window's form (records in
// declaration order). Commands whose subsystem is not built here are left
// out and answer the unknown-command text.

#include "commands/ai_commands.hpp"
#include "commands/app_paths.hpp"
#include "commands/command_bodies.hpp"
#include "commands/quick_capture.hpp"
#include "json/writer.hpp"

namespace tarnu::commands {
namespace {

struct Row {
  std::string_view name;
  Runs runs;
  WindowBody body;
  std::string_view interrupted_text = {};
};

// The window's forms of the bodies' answers.
Answer snapshot_answer(Result<vault::Snapshot> snapshot) {
  if (!snapshot.ok()) return snapshot.take_error();
  std::string out;
  json::write_record(out, *snapshot);
  return out;
}

Answer text_or_error(Result<std::string> json) {
  if (!json.ok()) return json.take_error();
  return std::move(*json);
}

Answer null_or_error(Result<void> done) {
  if (!done.ok()) return done.take_error();
  return null_answer();
}

Answer text_answer(Result<std::string> text) {
  if (!text.ok()) return text.take_error();
  std::string out;
  out.reserve(text->size() + 2);
  json::append_string(out, *text);
  return out;
}

Answer ids_answer(Result<std::vector<std::string>> ids) {
  if (!ids.ok()) return ids.take_error();
  std::string out;
  json::CompactWriter w(out);
  w.begin_array();
  for (const std::string& id : *ids) {
    w.element();
    w.string(id);
  }
  w.end_array();
  return out;
}

Answer value_answer(Result<json::Value> value) {
  if (!value.ok()) return value.take_error();
  return json::to_compact_text(*value);
}

template <class R>
Answer record_answer(Result<R> answer) {
  if (!answer.ok()) return answer.take_error();
  return window_form(*answer);
}

VaultHold vault_of(CommandHost& host) { return VaultHold::locking(*host.state.vault); }

template <class T>
Later<T> given(T value) {
  return Later<T>::given(std::move(value));
}

Result<capture::Proposal> content_arg(ArgReader& args) {
  return args.record<capture::Proposal>("content", &json::record_from_value<capture::Proposal>);
}

constexpr Row kRows[] = {
    {"vault_status", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return record_answer(vault_status(vault, kWindowEntry));
     }},
    {"initialize_vault", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(initialize_vault(vault, std::move(*password), host.state.pending_cloud_session.get()));
     }},
    {"unlock_vault", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(unlock_vault(vault, std::move(*password), host.state.pending_cloud_session.get()));
     }},
    {"unlock_device", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return null_or_error(unlock_device(vault, host.state.pending_cloud_session.get()));
     }},
    {"lock_vault", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       // A transcription in progress sees the new generation and stops.
       host.state.voice_cancel_generation->fetch_add(1);
       // One slot at a time, each released before the next is taken.
       Result<bool> device = host.state.pending_device_login->with(
           [](std::optional<store::PendingDeviceLogin>& login) -> Result<bool> {
             login.reset();
             return true;
           });
       if (!device.ok()) return device.take_error();
       Result<bool> cloud = host.state.pending_cloud_session->with([](PendingCloudSession& slot) -> Result<bool> {
         slot.clear();
         return true;
       });
       if (!cloud.ok()) return cloud.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(lock_vault(vault));
     }},
    {"set_device_unlock", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<bool> enabled = args.boolean("enabled");
       if (!enabled.ok()) return enabled.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(set_device_unlock(vault, *enabled));
     }},
    {"set_idle_minutes", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<uint32_t> minutes = args.u32("minutes");
       if (!minutes.ok()) return minutes.take_error();
       VaultHold vault = vault_of(host);
       return null_or_error(set_idle_minutes(vault, *minutes));
     }},
    {"load_snapshot", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return text_or_error(load_snapshot_text(vault));
     }},
    {"save_snapshot", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<vault::Snapshot> snapshot =
           args.record<vault::Snapshot>("snapshot", &json::record_from_value<vault::Snapshot>);
       if (!snapshot.ok()) return snapshot.take_error();
       Result<std::optional<std::vector<std::string>>> unlink = args.optional_text_list("unlinkIds");
       if (!unlink.ok()) return unlink.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(
           save_snapshot(vault, std::move(*snapshot), unlink->value_or(std::vector<std::string>{})));
     }},
    {"search_snapshot", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> query = args.text("query");
       if (!query.ok()) return query.take_error();
       VaultHold vault = vault_of(host);
       return ids_answer(search_snapshot(vault, *query));
     }},
    {"impact_lookup", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> entity_id = args.text("entityId");
       if (!entity_id.ok()) return entity_id.take_error();
       Result<uint64_t> hops = args.u64("hops");
       if (!hops.ok()) return hops.take_error();
       VaultHold vault = vault_of(host);
       return ids_answer(impact_lookup(vault, *entity_id, *hops));
     }},
    {"begin_text_capture", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> text = args.text("text");
       if (!text.ok()) return text.take_error();
       Result<std::optional<std::string>> input_type = args.optional_text("inputType");
       if (!input_type.ok()) return input_type.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(begin_text_capture(vault, *text, *input_type));
     }},
    {"read_capture_clipboard", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return text_answer(read_capture_clipboard(vault, host.ports.clipboard));
     }},
    {"capture_website_account", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<capture::CaptureRequest> request =
           args.record_ref<capture::CaptureRequest>("request", &capture::capture_request_from_value_ref);
       if (!request.ok()) return request.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(capture_website_account(vault, *request));
     }},
    {"stage_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> capture_id = args.text("captureId");
       if (!capture_id.ok()) return capture_id.take_error();
       Result<capture::Proposal> content = content_arg(args);
       if (!content.ok()) return content.take_error();
       Result<std::string> provider = args.text("provider");
       if (!provider.ok()) return provider.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(
           stage_proposal(vault, kWindowEntry, *capture_id, std::move(*content), given(std::move(*provider))));
     }},
    {"revise_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> proposal_id = args.text("proposalId");
       if (!proposal_id.ok()) return proposal_id.take_error();
       Result<capture::Proposal> content = content_arg(args);
       if (!content.ok()) return content.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(revise_proposal(vault, kWindowEntry, *proposal_id, std::move(*content)));
     }},
    {"confirm_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> proposal_id = args.text("proposalId");
       if (!proposal_id.ok()) return proposal_id.take_error();
       Result<capture::Proposal> content = content_arg(args);
       if (!content.ok()) return content.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(confirm_proposal(vault, given(std::move(*proposal_id)), given(std::move(*content))));
     }},
    {"undo_proposal", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> proposal_id = args.text("proposalId");
       if (!proposal_id.ok()) return proposal_id.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(undo_proposal(vault, given(std::move(*proposal_id))));
     }},
    {"dismiss_capture", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> capture_id = args.text("captureId");
       if (!capture_id.ok()) return capture_id.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(dismiss_capture(vault, kWindowEntry, *capture_id));
     }},
    {"save_ai_config", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<ai::AiConfig> config = args.record<ai::AiConfig>("config", &json::record_from_value<ai::AiConfig>);
       if (!config.ok()) return config.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(save_ai_config(vault, std::move(*config)));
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
       Result<bool> enabled = args.boolean("enabled");
       if (!enabled.ok()) return enabled.take_error();
       // Without the desktop's shortcuts nothing can be registered.
       if (host.ports.shortcuts == nullptr) return fail(kShortcutsUpdateFailed);
       return record_answer(
           save_quick_capture_enabled(host.state, *host.ports.shortcuts, resolve_app_data_dir(), *enabled));
     }},
    {"cloud_open", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> path = args.text("path");
       if (!path.ok()) return path.take_error();
       return null_or_error(cloud_open(host.ports.opener, host.settings.cloud_site, *path));
     }},
    {"open_vaultwarden", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> reference = args.text("reference");
       if (!reference.ok()) return reference.take_error();
       return null_or_error(open_vaultwarden(host.ports.opener, *reference));
     }},
    {"web_open", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       return null_or_error(web_open(host.web, host.ports.opener, host.settings.runtime_dir));
     }},
    {"open_voice_prerequisite", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       return null_or_error(open_voice_prerequisite(host.ports.opener, host.settings.vc_runtime_download));
     }},
    {"cancel_voice_transcription", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer { return null_or_error(cancel_voice_transcription(host.state)); }},
    {"export_backup", Runs::Sync,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return text_answer(export_backup(vault));
     }},
    {"import_backup", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> payload = args.text("payload");
       if (!payload.ok()) return payload.take_error();
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(import_backup(vault, *payload, std::move(*password)));
     }},
    {"import_tarnu_json", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> text = args.text("text");
       if (!text.ok()) return text.take_error();
       VaultHold vault = vault_of(host);
       return snapshot_answer(import_tarnu_json(vault, *text));
     }},
    {"preview_tarnu_json", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> text = args.text("text");
       if (!text.ok()) return text.take_error();
       VaultHold vault = vault_of(host);
       return record_answer(preview_tarnu_json(vault, *text));
     }},
    {"export_redacted", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<bool> mask_private = args.boolean("maskPrivate");
       if (!mask_private.ok()) return mask_private.take_error();
       VaultHold vault = vault_of(host);
       return text_answer(export_redacted(vault, given(*mask_private)));
     }},
    {"save_export_file", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> filename = args.text("filename");
       if (!filename.ok()) return filename.take_error();
       Result<std::string> payload = args.text("payload");
       if (!payload.ok()) return payload.take_error();
       Result<bool> saved = save_export_file(host.ports.dialogs, *filename, *payload);
       if (!saved.ok()) return saved.take_error();
       return std::string(*saved ? "true" : "false");
     },
     "导出中断"},
    {"read_import_file", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       Result<std::optional<std::string>> text = read_import_file(host.ports.dialogs);
       if (!text.ok()) return text.take_error();
       if (!*text) return null_answer();
       return text_answer(std::move(**text));
     },
     "文件读取中断"},
    {"sync_status", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       VaultHold vault = vault_of(host);
       return record_answer(sync_status(vault));
     },
     "同步状态中断"},
    // The sync-server sign-in and linking answer value trees (keys sorted),
    // the status among them.
    {"sync_server_start", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> url = args.text("url");
       if (!url.ok()) return url.take_error();
       return record_answer(sync_server_start(kWindowEntry, *host.state.pending_server_login, host.ports.opener,
                                              host.settings.sync_network, *url));
     },
     "服务器授权中断"},
    {"sync_server_poll", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> url = args.text("url");
       if (!url.ok()) return url.take_error();
       Result<std::string> device_code = args.text("deviceCode");
       if (!device_code.ok()) return device_code.take_error();
       Result<bool> automatic = args.boolean("automatic");
       if (!automatic.ok()) return automatic.take_error();
       VaultHold vault = vault_of(host);
       return value_answer(sync_server_poll(vault, *host.state.pending_server_login, host.settings.sync_network,
                                            *url, *device_code, *automatic));
     },
     "服务器授权中断"},
    {"sync_cloud_connect", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> id = args.text("id");
       if (!id.ok()) return id.take_error();
       VaultHold vault = vault_of(host);
       Result<SyncStatus> status = sync_cloud_connect(vault, host.settings.sync_network, *id);
       if (!status.ok()) return status.take_error();
       return value_answer(sync::sync_status_to_value(*status));
     },
     "同步连接中断"},
    {"cloud_open_payment", Runs::Sync,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> url = args.text("url");
       if (!url.ok()) return url.take_error();
       return null_or_error(open_payment_page(host.ports.opener, *url));
     }},
    {"cloud_device_start", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer {
       return record_answer(cloud_device_start(*host.state.pending_device_login, host.ports.opener));
     },
     "设备登录中断"},
    {"cloud_device_poll", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer { return value_answer(cloud_device_poll(host.state)); },
     "设备登录中断"},
    {"cloud_request", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> path = args.text("path");
       if (!path.ok()) return path.take_error();
       Result<std::optional<json::Value>> body = args.optional_value("body");
       if (!body.ok()) return body.take_error();
       return value_answer(cloud_request(*host.state.vault, *path, *body));
     },
     "云请求中断"},
    {"cloud_logout", Runs::Async,
     [](CommandHost& host, ArgReader&) -> Answer { return null_or_error(cloud_logout(host.state)); }, "云退出中断"},
    {"sync_configure", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<sync::Config> config = args.record<sync::Config>("config", &sync::config_from_value);
       if (!config.ok()) return config.take_error();
       VaultHold vault = vault_of(host);
       return record_answer(sync_configure(vault, std::move(*config)));
     },
     "同步设置中断"},
    {"sync_run", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::optional<std::string>> strategy = args.optional_text("strategy");
       if (!strategy.ok()) return strategy.take_error();
       VaultHold vault = vault_of(host);
       return record_answer(sync_run(vault, *strategy));
     },
     "同步中断"},
    {"sync_adopt", Runs::Async,
     [](CommandHost& host, ArgReader& args) -> Answer {
       Result<std::string> password = args.text("password");
       if (!password.ok()) return password.take_error();
       VaultHold vault = vault_of(host);
       return record_answer(sync_adopt(vault, std::move(*password)));
     },
     "同步导入中断"},
    {"ai_chat", Runs::Async, &ai_chat, "模型请求中断"},
    {"ai_health", Runs::Async, &ai_health, "模型检查中断"},
    {"warm_local_model", Runs::Async, &warm_local_model, "模型预热中断"},
    {"prepare_local_model", Runs::Async, &prepare_local_model, "模型准备中断"},
};

std::vector<CommandSpec> window_command_table(CommandHost& host) {
  std::vector<CommandSpec> table;
  for (const Row& row : kRows) {
    WindowBody body = row.body;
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
