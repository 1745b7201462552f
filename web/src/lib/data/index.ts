// The page's data layer bound to the real page: the mode flags and the
// command transport, the browser's clipboard, and the one preview store that
// lives as long as the page.
import { page_check_amount_evidence } from "../bookkeeping/index.ts";
import { has_backend, invoke_command, is_android, is_window, is_windows } from "../transport/index.ts";
import { create_data_layer } from "./data_layer.ts";
import { PreviewStore } from "./preview_store.ts";

export const preview_store = new PreviewStore();
// The preview checks booked amounts against the raw text with the same rule
// as the bookkeeping parser.
preview_store.check_amount_evidence = page_check_amount_evidence;

export const {
  read_vault_status,
  create_vault_and_load,
  unlock_and_load,
  load_vault,
  toggle_device_unlock,
  unlock_with_device,
  lock_now,
  save_vault,
  export_backup_text,
  restore_backup_text,
  preview_import,
  import_file,
  export_redacted_copy,
  begin_capture,
  stage_capture_proposal,
  revise_pending_proposal,
  confirm_pending_proposal,
  undo_confirmed_change,
  dismiss_pending_capture,
  save_ai_settings,
  install_model,
  read_clipboard_text,
  warm_model,
} = create_data_layer({
  has_backend,
  is_window,
  is_windows,
  is_android,
  invoke_command,
  read_browser_clipboard: () => navigator.clipboard.readText(),
  store: preview_store,
});

export * from "./data_layer.ts";
export * from "./preview_store.ts";
export * from "./records.ts";
export * from "./shared.ts";
export { sample_vault } from "./sample_vault.ts";
export * from "./tarnu_file.ts";
export { CLIPBOARD_EMPTY, CLIPBOARD_TOO_LONG, read_clipboard_with, type ClipboardEnv } from "./clipboard.ts";
