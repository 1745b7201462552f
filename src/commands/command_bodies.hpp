// The bodies of the window commands, one function per command, each
// reading its own arguments in its fixed order and answering compact JSON
// or its error text. The table in command_table.cpp names them; callers use
// CommandHost. Each body takes the slots it needs itself.
#pragma once

#include "commands/command_host.hpp"
#include "store/vault_session.hpp"

namespace tarnu::commands {

// Vault commands.
Answer vault_status(CommandHost& host, ArgReader& args);
Answer initialize_vault(CommandHost& host, ArgReader& args);
Answer unlock_vault(CommandHost& host, ArgReader& args);
Answer unlock_device(CommandHost& host, ArgReader& args);
Answer lock_vault(CommandHost& host, ArgReader& args);
Answer set_device_unlock(CommandHost& host, ArgReader& args);
Answer set_idle_minutes(CommandHost& host, ArgReader& args);

// Moves a cloud session that arrived while the vault was locked into the
// vault just unlocked; `session` is held under the vault lock.
Result<void> persist_pending_cloud_session(store::VaultSession& session, Slot<PendingCloudSession>& pending);

// Graph, capture and proposal commands.
Answer load_snapshot(CommandHost& host, ArgReader& args);
Answer save_snapshot(CommandHost& host, ArgReader& args);
Answer search_snapshot(CommandHost& host, ArgReader& args);
Answer impact_lookup(CommandHost& host, ArgReader& args);
Answer begin_text_capture(CommandHost& host, ArgReader& args);
Answer read_capture_clipboard(CommandHost& host, ArgReader& args);
Answer capture_website_account(CommandHost& host, ArgReader& args);
Answer stage_proposal(CommandHost& host, ArgReader& args);
Answer revise_proposal(CommandHost& host, ArgReader& args);
Answer confirm_proposal(CommandHost& host, ArgReader& args);
Answer undo_proposal(CommandHost& host, ArgReader& args);
Answer dismiss_capture(CommandHost& host, ArgReader& args);

// Settings, status and page-opening commands.
Answer save_ai_config(CommandHost& host, ArgReader& args);
Answer cloud_status(CommandHost& host, ArgReader& args);
Answer sync_disconnect(CommandHost& host, ArgReader& args);
Answer sync_status(CommandHost& host, ArgReader& args);
Answer open_vaultwarden(CommandHost& host, ArgReader& args);
Answer web_open(CommandHost& host, ArgReader& args);
Answer cloud_open(CommandHost& host, ArgReader& args);
Answer cancel_voice_transcription(CommandHost& host, ArgReader& args);
Answer open_voice_prerequisite(CommandHost& host, ArgReader& args);

// Import and export commands.
Answer export_backup(CommandHost& host, ArgReader& args);
Answer import_backup(CommandHost& host, ArgReader& args);
Answer export_redacted(CommandHost& host, ArgReader& args);
Answer import_tarnu_json(CommandHost& host, ArgReader& args);
Answer preview_tarnu_json(CommandHost& host, ArgReader& args);
Answer read_import_file(CommandHost& host, ArgReader& args);
Answer save_export_file(CommandHost& host, ArgReader& args);

// The snapshot as a command answers it.
Answer snapshot_answer(const vault::Snapshot& snapshot);

}  // namespace tarnu::commands
