// The page's data layer: every vault operation as one asynchronous function.
// With a back end each is one command call (two for the ones that load the
// vault after unlocking); in the browser preview each runs its twin on the
// in-memory `PreviewStore`. `create_data_layer` binds the rules to an
// environment so that both sides can be exercised against stubs.
import { read_clipboard_with, type ClipboardEnv } from "./clipboard.ts";
import type { PreviewStore } from "./preview_store.ts";
import type { ImportPreview, InputType, Snapshot, VaultStatus } from "./records.ts";

export const DEVICE_UNLOCK_DESKTOP_ONLY = "设备解锁仅支持 Windows 桌面版";
export const PREVIEW_NO_BACKUP = "浏览器预览模式不支持加密备份";
export const PREVIEW_NO_RESTORE = "浏览器预览模式不支持恢复备份";
export const PREVIEW_NO_MODEL = "请在桌面版下载本地模型；浏览器仅提供临时预览";

export interface DataLayerEnv extends ClipboardEnv {
  has_backend: boolean;
  is_windows: boolean;
  store: PreviewStore;
}

export interface DataLayer {
  read_vault_status(): Promise<VaultStatus>;
  create_vault_and_load(password: string): Promise<Snapshot>;
  unlock_and_load(password: string): Promise<Snapshot>;
  load_vault(): Promise<Snapshot>;
  toggle_device_unlock(enabled: boolean): Promise<void>;
  unlock_with_device(): Promise<Snapshot>;
  lock_now(): Promise<void>;
  save_vault(snapshot: Snapshot, unlink_ids?: string[]): Promise<Snapshot>;
  export_backup_text(): Promise<string>;
  restore_backup_text(payload: string, password: string): Promise<Snapshot>;
  preview_import(text: string): Promise<ImportPreview>;
  import_file(text: string): Promise<Snapshot>;
  export_redacted_copy(mask_private?: boolean): Promise<string>;
  begin_capture(text: string, input_type?: InputType): Promise<Snapshot>;
  stage_capture_proposal(capture_id: string, content: unknown, provider: string): Promise<Snapshot>;
  revise_pending_proposal(proposal_id: string, content: unknown): Promise<Snapshot>;
  confirm_pending_proposal(proposal_id: string, content: unknown): Promise<Snapshot>;
  undo_confirmed_change(proposal_id: string): Promise<Snapshot>;
  dismiss_pending_capture(capture_id: string): Promise<Snapshot>;
  save_ai_settings(config: unknown): Promise<Snapshot>;
  install_model(model: string): Promise<void>;
  read_clipboard_text(): Promise<string>;
  warm_model(config: { kind?: unknown }): Promise<void>;
}

export function create_data_layer(env: DataLayerEnv): DataLayer {
  const { store } = env;
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    env.invoke_command(command, args) as Promise<T>;
  // Runs the twin when there is no back end, else the command call.
  const either = async <T>(backend: () => Promise<T>, twin: () => T): Promise<T> =>
    env.has_backend ? backend() : twin();
  // Unlocking and creating answer nothing useful; the vault is loaded after.
  const then_load = async (command: string, args: Record<string, unknown> = {}): Promise<Snapshot> => {
    await call(command, args);
    return call("load_snapshot");
  };
  const refuse = (message: string) => (): never => {
    throw new Error(message);
  };

  return {
    read_vault_status: () => either(() => call("vault_status"), () => store.status()),
    create_vault_and_load: (password) =>
      either(() => then_load("initialize_vault", { password }), () => store.create_vault()),
    unlock_and_load: (password) => either(() => then_load("unlock_vault", { password }), () => store.unlock()),
    load_vault: () => either(() => call("load_snapshot"), () => store.copy()),
    toggle_device_unlock: (enabled) =>
      either(async () => void (await call("set_device_unlock", { enabled })), refuse(DEVICE_UNLOCK_DESKTOP_ONLY)),
    unlock_with_device: () => either(() => then_load("unlock_device"), refuse(DEVICE_UNLOCK_DESKTOP_ONLY)),
    lock_now: () => either(async () => void (await call("lock_vault")), () => store.lock()),
    save_vault: (snapshot, unlink_ids = []) =>
      either(() => call("save_snapshot", { snapshot, unlinkIds: unlink_ids }), () => store.save_vault(snapshot)),
    export_backup_text: () => either(() => call("export_backup"), refuse(PREVIEW_NO_BACKUP)),
    restore_backup_text: (payload, password) =>
      either(() => call("import_backup", { payload, password }), refuse(PREVIEW_NO_RESTORE)),
    preview_import: (text) => either(() => call("preview_tarnu_json", { text }), () => store.preview_import(text)),
    import_file: (text) => either(() => call("import_tarnu_json", { text }), () => store.import_file(text)),
    export_redacted_copy: (mask_private = true) =>
      either(() => call("export_redacted", { maskPrivate: mask_private }), () => store.export_redacted(mask_private)),
    begin_capture: (text, input_type = "text") =>
      either(
        () => call("begin_text_capture", { text, inputType: input_type }),
        () => store.begin_capture(text, input_type),
      ),
    stage_capture_proposal: (capture_id, content, provider) =>
      either(
        () => call("stage_proposal", { captureId: capture_id, content, provider }),
        () => store.stage_proposal(capture_id, content, provider),
      ),
    revise_pending_proposal: (proposal_id, content) =>
      either(
        () => call("revise_proposal", { proposalId: proposal_id, content }),
        () => store.revise_proposal(proposal_id, content),
      ),
    confirm_pending_proposal: (proposal_id, content) =>
      either(
        () => call("confirm_proposal", { proposalId: proposal_id, content }),
        () => store.confirm_proposal(proposal_id, content),
      ),
    undo_confirmed_change: (proposal_id) =>
      either(() => call("undo_proposal", { proposalId: proposal_id }), () => store.undo_proposal(proposal_id)),
    dismiss_pending_capture: (capture_id) =>
      either(() => call("dismiss_capture", { captureId: capture_id }), () => store.dismiss_capture(capture_id)),
    save_ai_settings: (config) =>
      either(() => call("save_ai_config", { config }), () => store.save_ai_settings(config)),
    install_model: (model) =>
      either(async () => void (await call("prepare_local_model", { model })), refuse(PREVIEW_NO_MODEL)),
    read_clipboard_text: () => read_clipboard_with(env),
    warm_model: async (config) => {
      if (env.has_backend && env.is_windows && config.kind === "local") {
        await call("warm_local_model", { config });
      }
    },
  };
}
