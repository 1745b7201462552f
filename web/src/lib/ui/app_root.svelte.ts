// The application root: which screen is shown, the working copy of the vault,
// start-up, locking, the 30-second poll, keyboard shortcuts, quick capture and
// every action the screens run. Stale asynchronous work is dropped by
// `generation`; vault-changing actions are serialised by `busy`.
import {
  clear_cloud_request_cache,
  default_ai_settings,
  DEFAULT_AI_SETTINGS,
  type AiConfig,
} from "../ai/index.ts";
import {
  error_text,
  has_backend,
  has_web_access,
  invoke_command,
  is_android,
  is_local_web,
  is_selfhost,
  is_window,
  is_windows,
  listen_app_event,
  store_access_token,
  type EndSubscription,
} from "../transport/index.ts";
import {
  append_to_draft,
  fits_in_draft,
  FILE_LIMIT_BYTES,
  import_summary,
  pending_captures,
  rule_proposal,
  undoable_proposal,
} from "./derive.ts";
import * as vault from "./vault_port.ts";
import type { Capture, InputType, Snapshot } from "./vault_port.ts";
import type { PageProposal } from "../proposal/schema.ts";

export type AppState = "loading" | "access" | "create" | "unlock" | "ready";
export type PageName = "home" | "ledger" | "memory" | "explore" | "inbox" | "settings";
export type FileMode = "restore" | "import";

export const PAGES: readonly { page: PageName; label: string }[] = [
  { page: "home", label: "首页" },
  { page: "ledger", label: "账本" },
  { page: "memory", label: "记忆" },
  { page: "explore", label: "关系图" },
  { page: "inbox", label: "待确认" },
  { page: "settings", label: "设置" },
];

export const POLL_MS = 30_000;
const NOTICE_MS = 5_000;
const AUTO_CONNECT_PAUSE_MS = 300_000;
const CLOUD_POLL_MS = 5_000;

export interface SyncStatus {
  configured: boolean;
  kind: string;
  url: string;
  username: string;
  automatic: boolean;
  lastSync: string | null;
  conflicts: unknown[];
}

export interface VoiceStatus {
  supported: boolean;
  ready: boolean;
  model: string;
  prerequisite: string | null;
}

export interface Progress {
  stage: string;
  completed: number;
  total: number;
}

export interface QuickCaptureStatus {
  enabled: boolean;
  shortcuts: { label?: string; key?: string; registered?: boolean }[];
}

const initial_sync = (): SyncStatus => ({
  configured: false,
  kind: "webdav",
  url: "",
  username: "",
  automatic: false,
  lastSync: null,
  conflicts: [],
});

const preview_voice = (): VoiceStatus => ({ supported: false, ready: false, model: "Whisper Small Q5_1", prerequisite: null });

/** Thrown inside an action to leave it silently: its results belong to earlier work. */
class Stale extends Error {}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function vault_ai_settings(snapshot: Snapshot, fallback: AiConfig): AiConfig {
  return is_object(snapshot.aiConfig) ? ({ ...(snapshot.aiConfig as object) } as AiConfig) : { ...fallback };
}

function current_month(): string {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
}

export class AppRoot {
  state = $state<AppState>("loading");
  current_page = $state<PageName>("home");
  snapshot = $state<Snapshot>(vault.empty_snapshot());
  ai_settings = $state<AiConfig>({ ...DEFAULT_AI_SETTINGS });
  ai_edit = $state<AiConfig>({ ...DEFAULT_AI_SETTINGS });
  sync_status = $state<SyncStatus>(initial_sync());
  sync_error = $state("");
  next_auto_connect = 0;
  generation = 0;
  busy = $state(false);
  error = $state("");
  notice = $state("");

  selected_entity = $state<string | null>(null);
  selected_proposal = $state<string | null>(null);
  graph_root = $state<string | null>(null);
  came_from_graph = $state(false);
  memory_filter = $state("");
  needs_relations_filter = $state(false);
  search_text = $state("");
  search_interpretation = $state<{ search: string; region: string } | null>(null);
  import_preview = $state<{ text: string; summary: string } | null>(null);
  restore_request = $state<{ text: string } | null>(null);
  editor_open = $state(false);
  editing_entity = $state<string | null>(null);
  completion_open = $state(false);
  quick_capture_open = $state(false);
  explore_view = $state<"relations" | "money">("relations");

  capture_text = $state("");
  capture_input_type = $state<InputType>("text");
  parsing = $state<string | null>(null);

  password = $state("");
  password_again = $state("");
  access_text = $state("");
  device_unlock_on = $state(false);
  remember_device = $state(is_windows);
  idle_minutes = $state(0);

  recording = $state(false);
  voice_busy = $state(false);
  voice_label = $state("正在本机转写…");
  seconds = $state(0);
  level = $state(0);
  recording_counter = 0;
  voice_status = $state<VoiceStatus>({ ...preview_voice(), supported: is_window });
  voice_progress = $state<Progress>({ stage: "", completed: 0, total: 0 });
  voice_preparing = $state(false);
  language = $state("auto");
  model_progress = $state<Progress | null>(null);
  model_check = $state("");
  quick_capture_status = $state<QuickCaptureStatus>({ enabled: true, shortcuts: [] });

  cloud_user_code = $state("");
  cloud_note = $state("");

  readonly month = current_month();

  /** The text box the capture goes to, set by the capture boxes. */
  home_input: HTMLTextAreaElement | null = null;
  quick_input: HTMLTextAreaElement | null = null;

  private polling = false;
  private notice_timer: ReturnType<typeof setTimeout> | null = null;
  private cloud_timer: ReturnType<typeof setTimeout> | null = null;
  private interval: ReturnType<typeof setInterval> | null = null;
  private subscriptions: EndSubscription[] = [];
  private mounted = false;
  private readonly teardown: (() => void)[] = [];

  pending = $derived(pending_captures(this.snapshot));
  undoable = $derived(undoable_proposal(this.snapshot));

  // --- life cycle ---------------------------------------------------------

  mount(): void {
    this.mounted = true;
    const on_key = (event: KeyboardEvent) => this.on_key(event);
    const on_wake = () => void this.poll();
    window.addEventListener("keydown", on_key);
    window.addEventListener("focus", on_wake);
    window.addEventListener("online", on_wake);
    document.addEventListener("visibilitychange", on_wake);
    this.teardown.push(() => {
      window.removeEventListener("keydown", on_key);
      window.removeEventListener("focus", on_wake);
      window.removeEventListener("online", on_wake);
      document.removeEventListener("visibilitychange", on_wake);
    });
    this.interval = setInterval(() => void this.poll(), POLL_MS);
    if (is_window) this.subscribe_events();
    void this.start();
  }

  unmount(): void {
    this.mounted = false;
    this.generation += 1;
    this.cancel_recording();
    for (const end of this.subscriptions.splice(0)) void end().catch(() => {});
    if (this.interval) clearInterval(this.interval);
    if (this.notice_timer) clearTimeout(this.notice_timer);
    if (this.cloud_timer) clearTimeout(this.cloud_timer);
    for (const undo of this.teardown.splice(0)) undo();
  }

  private subscribe_events(): void {
    const keep = (pending: Promise<EndSubscription>) =>
      pending
        .then((end) => {
          // A subscription that completes after the unmount ends at once.
          if (this.mounted) this.subscriptions.push(end);
          else void end().catch(() => {});
        })
        .catch(() => {});
    keep(listen_app_event("tarnu-model-progress", (payload) => (this.model_progress = payload as Progress)));
    keep(listen_app_event("tarnu-voice-progress", (payload) => (this.voice_progress = payload as Progress)));
    keep(
      listen_app_event("tarnu-quick-capture", (payload) => {
        const mode = payload === "clipboard" || payload === "voice" ? payload : "text";
        this.open_quick_capture(mode);
      }),
    );
  }

  // --- messages -----------------------------------------------------------

  show_error(error: unknown): void {
    this.error = error_text(error);
  }

  show_notice(text: string): void {
    this.notice = text;
    if (this.notice_timer) clearTimeout(this.notice_timer);
    this.notice_timer = setTimeout(() => {
      this.notice = "";
      this.notice_timer = null;
    }, NOTICE_MS);
  }

  /** Runs a vault-changing action under `busy`, showing its failure. */
  private async while_busy(action: () => Promise<void>): Promise<void> {
    this.busy = true;
    try {
      await action();
    } catch (error) {
      this.show_error(error);
    } finally {
      this.busy = false;
    }
  }

  /** Runs an action, showing its failure. */
  private async shown(action: () => Promise<void>): Promise<void> {
    try {
      await action();
    } catch (error) {
      this.show_error(error);
    }
  }

  close_error(): void {
    this.error = "";
  }

  close_notice(): void {
    this.notice = "";
  }

  /** Fails with `Stale` when the generation moved on since `noted`. */
  private still(noted: number, ready_too = false): void {
    if (this.generation !== noted || (ready_too && this.state !== "ready")) throw new Stale();
  }

  // --- start-up, create, unlock, lock --------------------------------------

  async start(): Promise<void> {
    const noted = this.generation;
    try {
      if (is_local_web && !(await has_web_access())) {
        this.state = "access";
        return;
      }
      const status = await vault.read_vault_status();
      this.still(noted);
      this.device_unlock_on = is_windows && Boolean(status.deviceUnlockEnabled);
      this.remember_device = is_windows;
      this.idle_minutes = status.idleMinutes ?? 0;
      this.state = !status.exists ? "create" : status.unlocked ? "ready" : "unlock";
      if (status.exists && !status.unlocked && this.device_unlock_on) {
        await this.unlock_device_now();
        return;
      }
      if (status.unlocked) {
        await this.refresh();
        await this.refresh_device_status();
        await this.poll();
      }
    } catch (error) {
      if (error instanceof Stale) return;
      this.show_error(error);
      this.state = is_local_web ? "access" : "unlock";
    }
  }

  async refresh(): Promise<void> {
    const noted = this.generation;
    const loaded = await vault.load_vault();
    if (this.generation !== noted) return;
    this.snapshot = loaded;
    this.ai_settings = vault_ai_settings(loaded, default_ai_settings(is_windows));
    this.ai_edit = { ...this.ai_settings };
    if (has_backend) {
      const status = (await invoke_command("sync_status")) as SyncStatus;
      if (this.generation === noted) this.sync_status = status;
    }
  }

  async refresh_device_status(): Promise<void> {
    const noted = this.generation;
    const keep = () => this.generation === noted && this.state === "ready";
    const voice = has_backend ? (invoke_command("voice_status") as Promise<VoiceStatus>) : Promise.resolve(preview_voice());
    const quick = is_window ? (invoke_command("quick_capture_status") as Promise<QuickCaptureStatus>) : null;
    const [voice_answer, quick_answer] = await Promise.allSettled([voice, quick ?? Promise.resolve(null)]);
    if (keep() && voice_answer.status === "fulfilled") this.voice_status = voice_answer.value;
    if (keep() && quick && quick_answer.status === "fulfilled" && quick_answer.value) this.quick_capture_status = quick_answer.value;
    await vault.warm_model(this.ai_settings).catch(() => {});
  }

  async submit_access(): Promise<void> {
    store_access_token(this.access_text);
    this.access_text = "";
    this.error = "";
    await this.start();
  }

  private take_opened(snapshot: Snapshot): void {
    this.snapshot = snapshot;
    this.state = "ready";
    this.password = "";
    this.password_again = "";
    this.ai_settings = vault_ai_settings(snapshot, DEFAULT_AI_SETTINGS);
    this.ai_edit = { ...this.ai_settings };
  }

  /** Switches device unlock to the box's choice; a failure leaves the vault open and says why. */
  private async follow_remember_device(): Promise<void> {
    if (!is_windows || this.remember_device === this.device_unlock_on) return;
    await this.shown(async () => {
      await vault.toggle_device_unlock(this.remember_device);
      this.device_unlock_on = this.remember_device;
    });
  }

  async create_or_unlock(): Promise<void> {
    if (this.busy) return;
    const creating = this.state === "create";
    if (creating && this.password.length < 12) {
      this.error = "主密码至少 12 个字符";
      return;
    }
    if (creating && this.password !== this.password_again) {
      this.error = "两次密码不一致";
      return;
    }
    const password = this.password;
    const opened = await this.open_vault(() => (creating ? vault.create_vault_and_load(password) : vault.unlock_and_load(password)));
    if (opened) await this.refresh().catch((error: unknown) => this.show_error(error));
  }

  async unlock_device_now(): Promise<void> {
    if (this.busy) return;
    const opened = await this.open_vault(() => vault.unlock_with_device());
    if (!opened && this.state !== "ready") this.state = "unlock";
  }

  /** Opens the vault under `busy`, then follows the device box and reads the device status; answers whether it opened. */
  private async open_vault(open: () => Promise<Snapshot>): Promise<boolean> {
    this.busy = true;
    this.error = "";
    try {
      this.take_opened(await open());
    } catch (error) {
      this.show_error(error);
      return false;
    } finally {
      this.busy = false;
    }
    await this.follow_remember_device();
    await this.refresh_device_status();
    return true;
  }

  async toggle_auto_unlock(): Promise<void> {
    if (this.busy) return;
    const enable = !this.device_unlock_on;
    if (enable && !window.confirm("开启自动解锁？使用当前 Windows 账户的人都能打开记忆库。")) return;
    await this.while_busy(async () => {
      await vault.toggle_device_unlock(enable);
      this.device_unlock_on = enable;
      this.remember_device = enable;
      this.show_notice(enable ? "已开启自动解锁" : "已关闭自动解锁");
    });
  }

  async lock_vault_now(): Promise<void> {
    try {
      await vault.lock_now();
    } catch (error) {
      this.show_error(error);
      return;
    }
    this.reset_after_lock();
    this.state = "unlock";
  }

  reset_after_lock(): void {
    this.editor_open = false;
    this.editing_entity = null;
    this.completion_open = false;
    clear_cloud_request_cache();
    this.cancel_recording();
    this.quick_capture_open = false;
    this.generation += 1;
    this.snapshot = vault.empty_snapshot();
    this.capture_text = "";
    this.capture_input_type = "text";
    this.selected_entity = null;
    this.selected_proposal = null;
    this.graph_root = null;
    this.came_from_graph = false;
    this.memory_filter = "";
    this.needs_relations_filter = false;
    this.search_text = "";
    this.password = "";
    this.password_again = "";
    this.ai_settings = { ...DEFAULT_AI_SETTINGS };
    this.ai_edit = { ...DEFAULT_AI_SETTINGS };
    this.sync_status = initial_sync();
    this.sync_error = "";
    this.next_auto_connect = 0;
    this.busy = false;
    this.parsing = null;
    this.notice = "";
    this.error = "";
    this.import_preview = null;
    this.restore_request = null;
    this.search_interpretation = null;
    this.model_check = "";
  }

  async lock_screen_cloud_login(): Promise<void> {
    if (!is_window || this.busy || this.cloud_user_code) return;
    this.error = "";
    try {
      const started = (await invoke_command("cloud_device_start")) as { userCode?: string };
      this.cloud_user_code = String(started.userCode ?? "");
      this.schedule_cloud_poll();
    } catch (error) {
      this.cloud_user_code = "";
      this.show_error(error);
    }
  }

  private schedule_cloud_poll(): void {
    this.cloud_timer = setTimeout(() => void this.cloud_poll(), CLOUD_POLL_MS);
  }

  private async cloud_poll(): Promise<void> {
    this.cloud_timer = null;
    try {
      const answer = (await invoke_command("cloud_device_poll")) as { pending?: boolean };
      if (answer.pending) {
        this.schedule_cloud_poll();
        return;
      }
      this.cloud_user_code = "";
      await this.start();
      if (this.state !== "ready") this.cloud_note = "官网账号已登录。首次打开需解锁本机记忆库。";
    } catch (error) {
      this.cloud_user_code = "";
      this.show_error(error);
    }
  }

  // --- poll -----------------------------------------------------------------

  async poll(): Promise<void> {
    if (!has_backend || this.state !== "ready" || this.busy || this.polling || document.hidden) return;
    this.polling = true;
    const noted = this.generation;
    const revision = this.snapshot.revision;
    const moved = () => this.generation !== noted || this.state !== "ready";
    try {
      const status = await vault.read_vault_status();
      if (moved()) return;
      this.device_unlock_on = is_windows && Boolean(status.deviceUnlockEnabled);
      this.idle_minutes = status.idleMinutes ?? 0;
      if (!status.unlocked) {
        this.reset_after_lock();
        this.state = "unlock";
        return;
      }
      let sync = (await invoke_command("sync_status")) as SyncStatus;
      if (moved()) return;
      if (!is_selfhost && !sync.configured && Date.now() >= this.next_auto_connect) {
        this.next_auto_connect = Date.now() + AUTO_CONNECT_PAUSE_MS;
        sync = await this.auto_connect(sync);
        if (moved()) return;
      }
      this.sync_status = sync;
      if (sync.automatic && sync.conflicts.length === 0) {
        try {
          this.sync_status = (await invoke_command("sync_run")) as SyncStatus;
          this.sync_error = "";
        } catch (error) {
          const text = error_text(error);
          this.sync_error = text === "REMOTE_VAULT_DIFFERENT" ? "远端是另一份记忆库，请在同步设置中导入" : text;
        }
        if (moved()) return;
      }
      const loaded = await vault.load_vault();
      if (!moved() && !this.busy && this.snapshot.revision === revision && loaded.revision !== revision) {
        this.snapshot = loaded;
      }
    } catch (error) {
      if (this.generation === noted) this.show_error(error);
    } finally {
      this.polling = false;
    }
  }

  private async auto_connect(sync: SyncStatus): Promise<SyncStatus> {
    const cloud = (await invoke_command("cloud_status")) as { connected?: boolean };
    if (!cloud?.connected) return sync;
    const reply = (await invoke_command("cloud_request", { path: "/api/account/servers" })) as { servers?: { id: string }[] };
    const servers = Array.isArray(reply?.servers) ? reply.servers : [];
    if (servers.length !== 1 || !servers[0]) return sync;
    return (await invoke_command("sync_cloud_connect", { id: servers[0].id })) as SyncStatus;
  }

  // --- keyboard ---------------------------------------------------------------

  on_key(event: KeyboardEvent): void {
    const command = event.ctrlKey || event.metaKey;
    const composing = event.isComposing || event.keyCode === 229;
    if (command && event.shiftKey && event.key.toLowerCase() === "l" && !event.repeat && !composing) {
      event.preventDefault();
      if (this.state === "ready") void this.lock_vault_now();
      else if (this.state === "unlock" && this.device_unlock_on) void this.unlock_device_now();
      return;
    }
    if (this.state === "ready" && command && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "k") {
      event.preventDefault();
      this.open_quick_capture("text");
      return;
    }
    if (event.key === "Escape" && (this.recording || this.voice_busy)) {
      event.preventDefault();
      this.cancel_recording();
      return;
    }
    if (is_window || event.repeat || composing || !command) return;
    if (event.shiftKey && event.code === "Space") {
      event.preventDefault();
      this.open_quick_capture("text");
    } else if (event.altKey && (event.code === "KeyV" || event.code === "KeyR")) {
      event.preventDefault();
      this.open_quick_capture(event.code === "KeyV" ? "clipboard" : "voice");
    }
  }

  // --- navigation -------------------------------------------------------------

  show_page(page: PageName): void {
    if (this.recording || this.voice_busy) this.cancel_recording();
    this.current_page = page;
    if (page !== "inbox") this.selected_proposal = null;
    if (page !== "memory") this.selected_entity = null;
  }

  open_entity(id: string, from_graph = false): void {
    this.selected_entity = id;
    this.came_from_graph = from_graph;
    this.current_page = "memory";
  }

  back_from_entity(): void {
    const to_graph = this.came_from_graph;
    this.selected_entity = null;
    this.came_from_graph = false;
    if (to_graph) this.current_page = "explore";
  }

  show_graph(): void {
    this.graph_root = this.selected_entity;
    this.current_page = "explore";
  }

  async toggle_favourite(entity_id: string, toggle: (tags: readonly string[]) => string[]): Promise<void> {
    if (this.busy) return;
    const copy = JSON.parse(JSON.stringify(this.snapshot)) as Snapshot;
    const entity = copy.entities.find((item) => item.id === entity_id);
    if (!entity) return;
    entity.tags = toggle(entity.tags);
    entity.updatedAt = new Date().toISOString();
    await this.while_busy(async () => {
      this.snapshot = await vault.save_vault(copy);
    });
  }

  // --- capture ------------------------------------------------------------------

  open_quick_capture(mode: "text" | "clipboard" | "voice"): void {
    if (this.state !== "ready") {
      this.error = "先解锁记忆库，再使用快捷键记录。";
      return;
    }
    if (this.busy || this.recording || this.voice_busy) {
      this.show_notice("正在处理当前记录，请稍等。");
      return;
    }
    this.quick_capture_open = true;
    queueMicrotask(() => this.focus_capture());
    if (mode === "clipboard") void this.paste_clipboard();
    if (mode === "voice") void this.toggle_microphone();
  }

  close_quick_capture(): void {
    this.cancel_recording();
    this.quick_capture_open = false;
  }

  focus_capture(): void {
    const input = this.quick_capture_open ? this.quick_input : this.home_input;
    input?.focus();
  }

  async paste_clipboard(): Promise<void> {
    if (this.busy || this.recording || this.voice_busy) return;
    await this.shown(async () => {
      const text = await vault.read_clipboard_text();
      if (!fits_in_draft(this.capture_text, text, this.capture_text.trim() !== "")) {
        this.error = "草稿加上剪贴板超过 10000 字，请先整理当前记录";
        return;
      }
      const next = append_to_draft(this.capture_text, text, "clipboard");
      this.capture_text = next.text;
      this.capture_input_type = next.input_type as InputType;
      this.focus_capture();
    });
  }

  /** The microphone button. Recording itself arrives with the voice recorder; until the model is ready it leads to the settings. */
  async toggle_microphone(): Promise<void> {
    if (this.busy || this.voice_busy) return;
    if (!this.voice_status.ready) {
      this.cancel_recording();
      this.quick_capture_open = false;
      this.show_page("settings");
      this.show_notice("先在「语音输入」中准备本地语音模型，再回首页开口说。Windows 的 Win H 也能直接听写到输入框。");
      return;
    }
    this.show_error("无法开始录音：本机录音尚不可用");
  }

  cancel_recording(): void {
    this.recording_counter += 1;
    const was_active = this.recording || this.voice_busy;
    this.recording = false;
    this.voice_busy = false;
    this.seconds = 0;
    this.level = 0;
    if (was_active && has_backend) void invoke_command("cancel_voice_transcription").catch(() => {});
  }

  async prepare_voice(): Promise<void> {
    if (this.voice_preparing) return;
    const noted = this.generation;
    this.voice_preparing = true;
    this.error = "";
    try {
      await invoke_command("prepare_voice_model");
      if (this.generation !== noted) return;
      this.voice_status = (await invoke_command("voice_status")) as VoiceStatus;
      this.show_notice("语音已就绪");
    } catch (error) {
      this.show_error(error);
    } finally {
      this.voice_preparing = false;
    }
  }

  async open_voice_prerequisite(): Promise<void> {
    await this.shown(async () => {
      await invoke_command("open_voice_prerequisite");
    });
  }

  async submit_capture(parse_now: boolean): Promise<void> {
    if (this.capture_text.trim() === "" || this.busy || this.recording || this.voice_busy) return;
    const noted = this.generation;
    const known = new Set((this.snapshot.captures ?? []).map((capture) => capture.id));
    this.busy = true;
    this.error = "";
    let capture: Capture | undefined;
    try {
      const saved = await vault.begin_capture(this.capture_text, this.capture_input_type);
      this.still(noted);
      this.snapshot = saved;
      this.capture_text = "";
      this.capture_input_type = "text";
      this.quick_capture_open = false;
      capture = (saved.captures ?? []).find((item) => !known.has(item.id));
      if (!capture) throw new Error("原文保存失败");
      this.show_page("inbox");
    } catch (error) {
      if (this.generation === noted && !(error instanceof Stale)) this.show_error(error);
      if (this.generation === noted) this.busy = false;
      return;
    }
    if (parse_now) {
      await this.parse_capture(capture);
    } else {
      this.busy = false;
      this.show_notice("已存入待确认");
    }
  }

  /** Turns a capture into a staged proposal: the rule parser first, the model when it finds no finance entry. */
  async parse_capture(capture: Capture): Promise<void> {
    const noted = this.generation;
    this.parsing = capture.id;
    this.busy = true;
    this.error = "";
    this.notice = "";
    try {
      let snapshot = await vault.load_vault();
      this.still(noted);
      this.snapshot = snapshot;
      const settings = this.ai_settings;
      let proposal = rule_proposal(capture.rawText, snapshot);
      if (!proposal) {
        proposal = await vault.page_ai_client(settings).parseCapture(capture.rawText, snapshot as never, new Date().toISOString());
      }
      this.still(noted);
      snapshot = await vault.load_vault();
      this.still(noted, true);
      const merged = vault.merge_model_proposal(proposal, snapshot, capture.rawText);
      const staged = await vault.stage_capture_proposal(capture.id, merged, settings.model);
      this.still(noted);
      this.snapshot = staged;
      const record = (staged.proposals ?? []).find((item) => item.captureId === capture.id && item.status === "PENDING");
      this.selected_proposal = record?.id ?? null;
      this.current_page = "inbox";
    } catch (error) {
      // A failure that arrives after a lock (the model call then fails as
      // locked) belongs to work the lock ended: dropped like a late result.
      if (error instanceof Stale || this.generation !== noted) return;
      this.error = `${error_text(error)} 原文已保留在待确认区。`;
      this.current_page = "inbox";
    } finally {
      if (this.generation === noted) {
        this.parsing = null;
        this.busy = false;
      }
    }
  }

  // --- proposal review ----------------------------------------------------------

  open_proposal(id: string): void {
    this.selected_proposal = id;
  }

  /** Confirms the open proposal; a failure is thrown back to the card after the vault is reloaded. */
  async confirm_open_proposal(content: PageProposal): Promise<void> {
    const record = (this.snapshot.proposals ?? []).find((item) => item.id === this.selected_proposal);
    const capture = (this.snapshot.captures ?? []).find((item) => item.id === record?.captureId);
    if (!record || !capture || this.busy) return;
    vault.check_proposal(content, this.snapshot, capture.rawText);
    this.busy = true;
    try {
      const confirmed = await vault.confirm_pending_proposal(record.id, content);
      this.snapshot = confirmed;
      this.selected_proposal = null;
      this.notice = "";
      const done = (confirmed.proposals ?? []).find((item) => item.id === record.id);
      const target = (done?.entityIds ?? [])
        .map((id) => confirmed.entities.find((entity) => entity.id === id))
        .find((entity) => entity && entity.privacy !== "SECRET");
      if (target) this.open_entity(target.id);
      else this.show_page((content.financeActions ?? []).length > 0 ? "ledger" : "memory");
    } catch (error) {
      this.snapshot = await vault.load_vault().catch(() => this.snapshot);
      throw error;
    } finally {
      this.busy = false;
    }
  }

  async save_for_later(content: PageProposal): Promise<void> {
    if (!this.selected_proposal || this.busy) return;
    this.busy = true;
    try {
      this.snapshot = await vault.revise_pending_proposal(this.selected_proposal, content);
      this.selected_proposal = null;
      this.show_notice("提案已保存");
    } finally {
      this.busy = false;
    }
  }

  async dismiss_capture_now(capture_id: string): Promise<void> {
    if (this.busy) return;
    await this.while_busy(async () => {
      this.snapshot = await vault.dismiss_pending_capture(capture_id);
      this.selected_proposal = null;
      this.show_notice("已移出待确认");
    });
  }

  async undo_latest(): Promise<void> {
    const proposal = this.undoable;
    if (!proposal || this.busy || this.recording || this.voice_busy) return;
    await this.while_busy(async () => {
      const undone = await vault.undo_confirmed_change(proposal.id);
      this.snapshot = undone;
      this.selected_entity = null;
      const after = (undone.proposals ?? []).find((item) => item.id === proposal.id);
      if (after?.status === "DISMISSED") {
        this.show_page("ledger");
        this.show_notice("已撤销，账本已生成抵消记录");
      } else {
        this.show_page("inbox");
        this.selected_proposal = proposal.id;
        this.show_notice("已撤销，提案已回到待确认");
      }
    });
  }

  async stage_ledger_proposal(text: string, proposal: PageProposal): Promise<void> {
    if (this.busy) return;
    const known = new Set((this.snapshot.captures ?? []).map((capture) => capture.id));
    await this.while_busy(async () => {
      const saved = await vault.begin_capture(text, "text");
      const capture = (saved.captures ?? []).find((item) => !known.has(item.id));
      if (!capture) throw new Error("原文未保存");
      const staged = await vault.stage_capture_proposal(capture.id, proposal, "本地账本");
      this.snapshot = staged;
      this.selected_proposal =
        (staged.proposals ?? []).find((item) => item.captureId === capture.id && item.status === "PENDING")?.id ?? null;
      this.show_page("inbox");
    });
  }

  // --- memory search ----------------------------------------------------------------

  set_search_text(text: string): void {
    this.search_text = text;
    this.search_interpretation = null;
    this.error = "";
  }

  async interpret_search(): Promise<void> {
    const question = this.search_text.trim();
    if (question === "" || this.busy) return;
    await this.while_busy(async () => {
      const answer = await vault.page_ai_client(this.ai_settings).parseQuery(question, new Date().toISOString());
      if (this.search_text.trim() === question) {
        this.search_interpretation = { search: String(answer.search ?? ""), region: String(answer.region ?? "") };
      }
    });
  }

  // --- AI and other settings --------------------------------------------------------

  choose_provider(settings: AiConfig): void {
    this.ai_edit = { ...settings };
    this.model_check = "";
  }

  async check_model(): Promise<void> {
    this.model_check = "正在检查…";
    try {
      const ok = await vault.page_ai_client({ ...this.ai_edit }).healthCheck();
      this.model_check = ok ? "模型可用" : "没有连接到这个模型，请检查服务和模型名称";
    } catch (error) {
      this.model_check = error_text(error);
    }
  }

  async save_model_settings(): Promise<void> {
    if (this.busy) return;
    await this.while_busy(async () => {
      const settings = { ...this.ai_edit };
      this.snapshot = await vault.save_ai_settings(settings);
      this.ai_settings = settings;
      await vault.warm_model(settings).catch(() => {});
      this.show_notice("模型设置已保存");
    });
  }

  async prepare_model(): Promise<void> {
    if (this.model_progress) return;
    this.model_progress = { stage: "正在准备…", completed: 0, total: 0 };
    try {
      await vault.install_model(this.ai_edit.model);
      const settings = { ...this.ai_edit };
      this.snapshot = await vault.save_ai_settings(settings);
      this.ai_settings = settings;
      this.model_check = "模型已就绪";
      this.show_notice("本地模型已准备好，可以回首页记第一条了。");
      await vault.warm_model(settings).catch(() => {});
    } catch (error) {
      this.show_error(error);
    } finally {
      this.model_progress = null;
    }
  }

  async choose_idle_minutes(minutes: number): Promise<void> {
    await this.shown(async () => {
      await invoke_command("set_idle_minutes", { minutes });
      this.idle_minutes = minutes;
      this.show_notice("已保存");
    });
  }

  async toggle_shortcuts(): Promise<void> {
    await this.shown(async () => {
      this.quick_capture_status = (await invoke_command("set_quick_capture_enabled", {
        enabled: !this.quick_capture_status.enabled,
      })) as QuickCaptureStatus;
    });
  }

  async open_guide(): Promise<void> {
    await this.shown(async () => {
      await invoke_command("cloud_open", { path: "/guide" });
    });
  }

  // --- files ------------------------------------------------------------------------

  async save_file(filename: string, payload: string): Promise<void> {
    if (is_window) {
      await invoke_command("save_export_file", { filename, payload });
      return;
    }
    const type = filename.endsWith(".csv") ? "text/csv;charset=utf-8" : "application/json";
    const url = URL.createObjectURL(new Blob([payload], { type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = filename;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1_000);
  }

  async export_backup_file(): Promise<void> {
    await this.shown(async () => {
      await this.save_file("varnello-encrypted-backup.json", await vault.export_backup_text());
    });
  }

  async export_redacted_file(): Promise<void> {
    await this.shown(async () => {
      await this.save_file("varnello-redacted.json", await vault.export_redacted_copy(true));
    });
  }

  async pick_import_file(mode: FileMode): Promise<void> {
    await this.shown(async () => {
      const text = await invoke_command("read_import_file");
      if (typeof text !== "string" || text === "") return;
      await this.handle_file_text(mode, text);
    });
  }

  /** A file chosen in a file input: refused by size before it is read; the input is cleared in every case. */
  async read_chosen_file(input: HTMLInputElement, mode: FileMode): Promise<void> {
    const file = input.files?.[0];
    try {
      if (!file) return;
      if (file.size > FILE_LIMIT_BYTES) throw new Error("文件超过 128 MiB");
      await this.handle_file_text(mode, await file.text());
    } catch (error) {
      this.show_error(error);
    } finally {
      input.value = "";
    }
  }

  async handle_file_text(mode: FileMode, text: string): Promise<void> {
    if (this.busy) return;
    if (mode === "restore") {
      // The password is asked in the page's own password field.
      this.error = "";
      this.restore_request = { text };
      return;
    }
    this.generation += 1;
    const preview = await vault.preview_import(text);
    this.import_preview = { text, summary: import_summary(preview) };
  }

  cancel_restore(): void {
    this.restore_request = null;
    this.password = "";
  }

  async restore_with_password(): Promise<void> {
    const request = this.restore_request;
    if (!request || this.busy || this.password === "") return;
    const password = this.password;
    this.generation += 1;
    this.busy = true;
    this.error = "";
    try {
      const restored = await vault.restore_backup_text(request.text, password);
      this.restore_request = null;
      this.take_opened(restored);
      this.device_unlock_on = false;
      this.remember_device = false;
      this.selected_entity = null;
      this.selected_proposal = null;
      this.import_preview = null;
      this.sync_error = "";
      this.busy = false;
      await this.refresh().catch((error: unknown) => this.show_error(error));
      this.show_notice("加密备份已恢复");
      const warning = (restored as { restoreWarning?: unknown }).restoreWarning;
      if (typeof warning === "string" && warning !== "") this.error = warning;
    } catch (error) {
      this.show_error(error);
    } finally {
      this.password = "";
      this.busy = false;
    }
  }

  cancel_import(): void {
    this.import_preview = null;
  }

  async confirm_import(): Promise<void> {
    const preview = this.import_preview;
    if (!preview || this.busy) return;
    await this.while_busy(async () => {
      this.snapshot = await vault.import_file(preview.text);
      this.import_preview = null;
      this.show_notice("旧记忆已导入");
    });
  }
}

export const modes = { has_backend, is_window, is_local_web, is_selfhost, is_windows, is_android };
