// The page's data layer: every call the page makes to the application, as
// one asynchronous function each, listed once in `create_data_layer` (its
// type is the layer's interface). With a back end each vault operation is one
// command call (two for the ones that load the vault after unlocking); in the
// browser preview each runs its twin on the in-memory `PreviewStore`. The
// device, sync, cloud and model commands have no twin: in the preview the
// transport refuses them, and the page offers them only with a back end (the
// AI layer talks to a provider itself in the preview).
// `create_data_layer` binds the rules to an environment so that both sides
// can be exercised against stubs.
import type { TextAnswer } from "../transport/commands.ts";
import { note_stored_ledger } from "../money/stored_ledger.ts";
import { read_clipboard_with, type ClipboardEnv } from "./clipboard.ts";
import type { PreviewStore } from "../preview/preview_store.ts";
import { refusing_self_host_layer, type SelfHostLayer } from "./self_host.ts";
import type {
  ImportPreview,
  InputType,
  QuickCaptureStatus,
  ServerSignIn,
  ServerSignInPoll,
  Snapshot,
  SyncConfig,
  SyncStatus,
  VaultStatus,
  VoiceStatus,
} from "../records/records.ts";

export const DEVICE_UNLOCK_DESKTOP_ONLY = "设备解锁仅支持桌面版";
export const PREVIEW_NO_BACKUP = "浏览器预览模式不支持加密备份";
export const PREVIEW_NO_RESTORE = "浏览器预览模式不支持恢复备份";
export const PREVIEW_NO_MODEL = "请在桌面版下载本地模型；浏览器仅提供临时预览";

export interface DataLayerEnv extends ClipboardEnv {
  has_backend: boolean;
  is_windows: boolean;
  store: PreviewStore;
  /** The browser's download of a text file (outside the window). */
  download_file(filename: string, payload: string): void;
  has_web_access(): Promise<boolean>;
  store_access_token(text: string): void;
  listen_app_event(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  /** A command call that leaves a reply equal to `unchanged` unread (the transport's); without it every reply is read. */
  invoke_command_unless?(command: string, args: Record<string, unknown>, unchanged: string | null): Promise<TextAnswer>;
  /** The self-hosted server's own paths and sign-in service; without it each of those calls refuses. */
  self_host?: SelfHostLayer;
}

/** A vault as a command answered it, with the reply's text (null where the transport has none). */
export type OpenedVault = { snapshot: Snapshot; text: string | null };
/** A loaded vault with the reply's text, or null: the same text as before. */
export type LoadedVault = OpenedVault | null;

export type DataLayer = ReturnType<typeof create_data_layer>;

export function create_data_layer(env: DataLayerEnv) {
  const { store } = env;
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    env.invoke_command(command, args) as Promise<T>;
  // A vault the back end answered is a stored one: it passed the vault's
  // checks when it was saved, so its ledger is noted as stored.
  const vault = async (command: string, args: Record<string, unknown> = {}): Promise<Snapshot> =>
    note_stored_ledger(await call<Snapshot>(command, args));
  const opened_text = (answer: { result?: unknown; text: string | null }): OpenedVault => ({
    snapshot: note_stored_ledger(answer.result as Snapshot),
    text: answer.text,
  });
  // Runs the twin when there is no back end, else the command call.
  const either = async <T>(backend: () => Promise<T>, twin: () => T): Promise<T> =>
    env.has_backend ? backend() : twin();
  // Unlocking and creating answer nothing useful; the vault is loaded after,
  // as the poll loads it, so the first poll of an unchanged vault reads nothing.
  const load_with_text = async (): Promise<OpenedVault> => {
    if (!env.invoke_command_unless) return { snapshot: await vault("load_snapshot"), text: null };
    const answer = await env.invoke_command_unless("load_snapshot", {}, null);
    if (answer.same) throw new Error("unreachable: nothing to compare with");
    return opened_text(answer);
  };
  const then_load = async (command: string, args: Record<string, unknown> = {}): Promise<OpenedVault> => {
    await call(command, args);
    return load_with_text();
  };
  const opened = (snapshot: Snapshot): OpenedVault => ({ snapshot, text: null });
  const refuse = (message: string) => (): never => {
    throw new Error(message);
  };

  return {
    // The self-hosted server edition: its own paths and its sign-in service.
    ...(env.self_host ?? refusing_self_host_layer()),

    has_web_access: (): Promise<boolean> => env.has_web_access(),
    store_access_token: (text: string): void => env.store_access_token(text),
    listen_app_event: (event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> =>
      env.listen_app_event(event, handler),

    read_vault_status: (): Promise<VaultStatus> => either(() => call("vault_status"), () => store.status()),
    create_vault_and_load: (password: string): Promise<OpenedVault> =>
      either(() => then_load("initialize_vault", { password }), () => opened(store.create_vault())),
    unlock_and_load: (password: string): Promise<OpenedVault> =>
      either(() => then_load("unlock_vault", { password }), () => opened(store.unlock())),
    load_vault: (): Promise<Snapshot> => either(() => vault("load_snapshot"), () => store.copy()),
    /** The vault unless its text is `unchanged`: the poll's load, which an unchanged vault answers with the same bytes. */
    load_vault_unless_unchanged: (unchanged: string | null): Promise<LoadedVault> =>
      either(
        async () => {
          if (!env.invoke_command_unless) return { snapshot: await vault("load_snapshot"), text: null };
          const answer = await env.invoke_command_unless("load_snapshot", {}, unchanged);
          return answer.same ? null : opened_text(answer);
        },
        () => ({ snapshot: store.copy(), text: null }),
      ),
    toggle_device_unlock: (enabled: boolean): Promise<void> =>
      either(async () => void (await call("set_device_unlock", { enabled })), refuse(DEVICE_UNLOCK_DESKTOP_ONLY)),
    unlock_with_device: (): Promise<OpenedVault> => either(() => then_load("unlock_device"), refuse(DEVICE_UNLOCK_DESKTOP_ONLY)),
    lock_now: (): Promise<void> => either(async () => void (await call("lock_vault")), () => store.lock()),
    save_vault: (snapshot: Snapshot, unlink_ids: string[] = []): Promise<Snapshot> =>
      either(() => vault("save_snapshot", { snapshot, unlinkIds: unlink_ids }), () => store.save_vault(snapshot)),
    export_backup_text: (): Promise<string> => either(() => call("export_backup"), refuse(PREVIEW_NO_BACKUP)),
    restore_backup_text: (payload: string, password: string): Promise<Snapshot> =>
      either(() => vault("import_backup", { payload, password }), refuse(PREVIEW_NO_RESTORE)),
    preview_import: (text: string): Promise<ImportPreview> => either(() => call("preview_tarnu_json", { text }), () => store.preview_import(text)),
    import_file: (text: string): Promise<Snapshot> => either(() => vault("import_tarnu_json", { text }), () => store.import_file(text)),
    export_redacted_copy: (mask_private = true): Promise<string> =>
      either(() => call("export_redacted", { maskPrivate: mask_private }), () => store.export_redacted(mask_private)),
    begin_capture: (text: string, input_type: InputType = "text"): Promise<Snapshot> =>
      either(
        () => vault("begin_text_capture", { text, inputType: input_type }),
        () => store.begin_capture(text, input_type),
      ),
    stage_capture_proposal: (capture_id: string, content: unknown, provider: string): Promise<Snapshot> =>
      either(
        () => vault("stage_proposal", { captureId: capture_id, content, provider }),
        () => store.stage_proposal(capture_id, content, provider),
      ),
    revise_pending_proposal: (proposal_id: string, content: unknown): Promise<Snapshot> =>
      either(
        () => vault("revise_proposal", { proposalId: proposal_id, content }),
        () => store.revise_proposal(proposal_id, content),
      ),
    confirm_pending_proposal: (proposal_id: string, content: unknown): Promise<Snapshot> =>
      either(
        () => vault("confirm_proposal", { proposalId: proposal_id, content }),
        () => store.confirm_proposal(proposal_id, content),
      ),
    undo_confirmed_change: (proposal_id: string): Promise<Snapshot> =>
      either(() => vault("undo_proposal", { proposalId: proposal_id }), () => store.undo_proposal(proposal_id)),
    dismiss_pending_capture: (capture_id: string): Promise<Snapshot> =>
      either(() => vault("dismiss_capture", { captureId: capture_id }), () => store.dismiss_capture(capture_id)),
    save_ai_settings: (config: unknown): Promise<Snapshot> =>
      either(() => vault("save_ai_config", { config }), () => store.save_ai_settings(config)),
    install_model: (model: string): Promise<void> =>
      either(async () => void (await call("prepare_local_model", { model })), refuse(PREVIEW_NO_MODEL)),
    /** A chat request the application carries to the model's provider; the reply is the model's text. */
    ai_chat: (request: unknown): Promise<unknown> => call("ai_chat", { request }),
    /** Whether the provider answers and offers the configured model, asked by the application. */
    ai_health: (config: unknown): Promise<unknown> => call("ai_health", { config }),
    read_clipboard_text: (): Promise<string> => read_clipboard_with(env),
    warm_model: async (config: { kind?: unknown }): Promise<void> => {
      if (env.has_backend && env.is_windows && config.kind === "local") {
        await call("warm_local_model", { config });
      }
    },

    // Files: the window asks where to save and which file to open; the
    // browser downloads, and opens files through a file input instead.
    /** False when the window's save dialog was cancelled; a download always counts as written. */
    save_file: async (filename: string, payload: string): Promise<boolean> => {
      if (!env.is_window) {
        env.download_file(filename, payload);
        return true;
      }
      return (await call<unknown>("save_export_file", { filename, payload })) !== false;
    },
    read_import_file: (): Promise<unknown> => call("read_import_file"),
    set_idle_minutes: async (minutes: number): Promise<void> => void (await call("set_idle_minutes", { minutes })),

    // The device: voice and the global shortcuts.
    read_voice_status: (): Promise<VoiceStatus> => call("voice_status"),
    prepare_voice_model: async (): Promise<void> => void (await call("prepare_voice_model")),
    cancel_voice_transcription: async (): Promise<void> => void (await call("cancel_voice_transcription")),
    transcribe_voice: (wav_base64: string, language: string): Promise<string> =>
      call("transcribe_voice", { wavBase64: wav_base64, language }),
    open_voice_prerequisite: async (): Promise<void> => void (await call("open_voice_prerequisite")),
    read_quick_capture_status: (): Promise<QuickCaptureStatus> => call("quick_capture_status"),
    set_quick_capture_enabled: (enabled: boolean): Promise<QuickCaptureStatus> =>
      call("set_quick_capture_enabled", { enabled }),

    // Sync and the cloud account.
    read_sync_status: (): Promise<SyncStatus> => call("sync_status"),
    run_sync: (strategy?: "local" | "remote"): Promise<SyncStatus> => call("sync_run", strategy ? { strategy } : {}),
    configure_sync: (config: SyncConfig): Promise<SyncStatus> => call("sync_configure", { config }),
    start_server_sign_in: (url: string): Promise<ServerSignIn> => call("sync_server_start", { url }),
    poll_server_sign_in: (url: string, device_code: string, automatic: boolean): Promise<ServerSignInPoll> =>
      call("sync_server_poll", { url, deviceCode: device_code, automatic }),
    adopt_remote_vault: (password: string): Promise<SyncStatus> => call("sync_adopt", { password }),
    disconnect_sync: async (): Promise<void> => void (await call("sync_disconnect")),
    open_in_browser: async (): Promise<void> => void (await call("web_open")),
    connect_cloud_server: (id: string): Promise<SyncStatus> => call("sync_cloud_connect", { id }),
    read_cloud_status: (): Promise<{ connected?: boolean }> => call("cloud_status"),
    cloud_request: (path: string, body?: unknown): Promise<unknown> => call("cloud_request", body === undefined ? { path } : { path, body }),
    sign_out_cloud: async (): Promise<void> => void (await call("cloud_logout")),
    open_payment_page: async (url: string): Promise<void> => void (await call("cloud_open_payment", { url })),
    open_cloud_page: async (path: string): Promise<void> => void (await call("cloud_open", { path })),
    start_cloud_sign_in: (): Promise<{ userCode?: string }> => call("cloud_device_start"),
    poll_cloud_sign_in: (): Promise<{ pending?: boolean }> => call("cloud_device_poll"),
  };
}
