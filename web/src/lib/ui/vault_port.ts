// Everything the root and its screens take from the data layer, the proposal
// engine and the AI layer, in one place, so the screens never reach past it.
import { create_ai_client, type AiClient, type AiConfig } from "../ai/index.ts";
import { page_ai_env } from "../page_ai.ts";

export {
  begin_capture,
  confirm_pending_proposal,
  create_vault_and_load,
  dismiss_pending_capture,
  empty_snapshot,
  export_backup_text,
  export_redacted_copy,
  import_file,
  install_model,
  load_vault,
  lock_now,
  preview_import,
  read_clipboard_text,
  read_vault_status,
  restore_backup_text,
  revise_pending_proposal,
  save_ai_settings,
  save_vault,
  stage_capture_proposal,
  toggle_device_unlock,
  undo_confirmed_change,
  unlock_and_load,
  unlock_with_device,
  warm_model,
} from "../data/index.ts";
export type { Capture, Entity, Field, InputType, ProposalRecord, Relation, Snapshot, VaultEvent, VaultStatus } from "../data/index.ts";
export { check_proposal, merge_model_proposal, search_locally } from "../proposal/index.ts";

/** The model client for the given settings, bound to the page. */
export function page_ai_client(config: AiConfig): AiClient {
  return create_ai_client(config, page_ai_env());
}
