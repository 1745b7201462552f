// The settings that are not sync's: the model settings being edited, their
// check line and the local model's preparation; device unlock and the
// "记住这台电脑" box; the idle lock; the global shortcuts.
import { DEFAULT_AI_SETTINGS, default_ai_settings, type AiConfig } from "../ai/index.ts";
import { CHANGED_ELSEWHERE_TEXT } from "../sync/sync_settings.svelte.ts";
import { error_text } from "../transport/index.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { PagePorts } from "./vault_port.ts";
import type { Progress, QuickCaptureStatus, Snapshot, VaultStatus } from "../records/records.ts";

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** The vault's model settings, or `fallback` when it has none. */
export function vault_ai_settings(snapshot: Snapshot, fallback: AiConfig): AiConfig {
  return is_object(snapshot.aiConfig) ? ({ ...(snapshot.aiConfig as object) } as AiConfig) : { ...fallback };
}

function same_ai_settings(a: AiConfig, b: AiConfig): boolean {
  const key = (settings: AiConfig) => JSON.stringify([settings.kind, settings.baseUrl, settings.model, settings.apiKey, settings.responseFormat]);
  return key(a) === key(b);
}

export const DEVICE_UNLOCK_QUESTION = "开启自动解锁？能登录当前系统账户的人都能打开记忆库。";

export class Settings {
  /** The model settings being edited on the settings page. */
  ai_edit = $state<AiConfig>({ ...DEFAULT_AI_SETTINGS });
  /** True while the local model is being prepared; progress events count only then. */
  preparing = $state(false);
  model_progress = $state<Progress | null>(null);
  model_check = $state("");
  device_unlock_on = $state(false);
  idle_minutes = $state(0);
  quick_capture_status = $state<QuickCaptureStatus>({ enabled: true, shortcuts: [] });

  private readonly core: PageCore;
  private readonly ports: PagePorts;
  /** The stored model settings the form was last filled from; none before the vault was read. */
  private ai_base: AiConfig | null = null;

  constructor(core: PageCore, ports: PagePorts) {
    this.core = core;
    this.ports = ports;
    core.on_reset(() => {
      this.ai_edit = { ...DEFAULT_AI_SETTINGS };
      this.ai_base = null;
      this.model_check = "";
      // The lock screen shown next starts the Linux box afresh from the status.
      if (this.box_follows_status) this.reset_remember_device();
    });
  }

  /** The model settings in use become these, and the page edits a copy. */
  use_ai_settings(settings: AiConfig): void {
    this.core.ai_settings = settings;
    this.ai_edit = { ...settings };
    this.ai_base = { ...settings };
  }

  /** Whether the model form holds changes of the user's own. */
  get ai_edited(): boolean {
    return this.ai_base !== null && !same_ai_settings(this.ai_edit, this.ai_base);
  }

  private stored_ai(): AiConfig {
    return vault_ai_settings(this.core.snapshot, default_ai_settings(this.ports.modes.is_windows));
  }

  /**
   * After the working copy was read again: model settings that another entry
   * changed are the ones in use, and the form shows them unless the user is
   * editing it (a save then says that they changed).
   */
  follow_stored_ai(): void {
    const stored = this.stored_ai();
    if (this.ai_base === null || same_ai_settings(stored, this.ai_base)) return;
    this.core.ai_settings = stored;
    if (this.ai_edited || this.preparing) return;
    this.ai_edit = { ...stored };
    this.ai_base = { ...stored };
    this.model_check = "";
  }

  /** Takes device unlock and the idle lock from the vault status. */
  take_status(status: VaultStatus): void {
    this.device_unlock_on = this.ports.modes.is_windows && Boolean(status.deviceUnlockEnabled);
    this.idle_minutes = status.idleMinutes ?? 0;
  }

  /** A progress event of the application; one outside a preparation (a stray or late one) is ignored. */
  take_model_progress(progress: Progress): void {
    if (this.preparing) this.model_progress = progress;
  }

  // --- the model --------------------------------------------------------------

  choose_provider(settings: AiConfig): void {
    this.ai_edit = { ...settings };
    this.model_check = "";
  }

  async check_model(): Promise<void> {
    this.model_check = "正在检查…";
    try {
      const ok = await this.ports.ai_client({ ...this.ai_edit }).healthCheck();
      this.model_check = ok ? "模型可用" : "没有连接到这个模型，请检查服务和模型名称";
    } catch (error) {
      this.model_check = error_text(error);
    }
  }

  async save_model_settings(): Promise<void> {
    const core = this.core;
    if (core.busy) return;
    await core.while_busy(async (noted) => {
      // Filled from settings that another entry has changed since (read
      // afresh, as the last poll may be older than that change): the form
      // shows the new ones, and only a second save writes the user's choice.
      if (this.ai_base !== null) {
        const fresh = await this.ports.data.load_vault();
        core.still(noted);
        const stored = vault_ai_settings(fresh, default_ai_settings(this.ports.modes.is_windows));
        if (!same_ai_settings(stored, this.ai_base)) {
          core.snapshot = fresh;
          this.use_ai_settings(stored);
          this.model_check = "";
          core.show_notice(CHANGED_ELSEWHERE_TEXT);
          return;
        }
      }
      const settings = { ...this.ai_edit };
      const saved = await this.ports.data.save_ai_settings(settings);
      core.still(noted);
      core.snapshot = saved;
      core.ai_settings = settings;
      this.ai_base = { ...settings };
      await this.ports.data.warm_model(settings).catch(() => {});
      core.show_notice("模型设置已保存");
    }, "model");
  }

  async prepare_model(): Promise<void> {
    const core = this.core;
    const data = this.ports.data;
    if (this.preparing) return;
    const noted = core.generation;
    this.preparing = true;
    this.model_progress = { stage: "正在准备…", completed: 0, total: 0 };
    core.error = "";
    try {
      await data.install_model(this.ai_edit.model);
      // The download can outlive a lock: its result then belongs to no one.
      core.still(noted, true);
      const settings = { ...this.ai_edit };
      const saved = await data.save_ai_settings(settings);
      core.still(noted);
      core.snapshot = saved;
      core.ai_settings = settings;
      this.ai_base = { ...settings };
      this.model_check = "模型已就绪";
      core.show_notice("本地模型已准备好，可以回首页记第一条了。");
      await data.warm_model(settings).catch(() => {});
    } catch (error) {
      core.show_failure(error, noted, "model");
    } finally {
      this.preparing = false;
      this.model_progress = null;
    }
  }

  // --- opening and locking ------------------------------------------------------

  /**
   * The "记住这台电脑" box. On the Windows desktop it starts ticked, unless
   * switching device unlock on failed in this session (no keyring here): it
   * then starts unticked, so every unlock does not fail again. On Linux a
   * keyring answers only where one is set up, so the box shows device unlock
   * as it stands and an opening switches it only when the user ticked or
   * unticked the box.
   */
  get remember_device(): boolean {
    return this.box_choice ?? (this.box_follows_status ? this.device_unlock_on : this.remember_by_default);
  }

  set remember_device(value: boolean) {
    this.box_choice = value;
  }

  /** The box's own state: the user's tick, or on Windows the start value; none while it shows the status. */
  private box_choice = $state<boolean | null>(null);

  private get box_follows_status(): boolean {
    return this.ports.modes.is_linux;
  }

  /** The box as the lock screen starts it. */
  reset_remember_device(): void {
    this.box_choice = null;
  }

  /** Device unlock is off (a restored vault has none) and the box says so. */
  forget_device_unlock(): void {
    this.device_unlock_on = false;
    this.box_shows_status();
  }

  /** After device unlock was switched (or refused), the box says how it stands. */
  private box_shows_status(): void {
    this.box_choice = this.box_follows_status ? null : this.device_unlock_on;
  }

  private get remember_by_default(): boolean {
    return this.ports.modes.is_windows && !this.device_unlock_refused;
  }

  /** Whether the box asks for another device unlock than the one in force (only on the desktop, which has it). */
  get device_box_differs(): boolean {
    return this.ports.modes.is_windows && this.remember_device !== this.device_unlock_on;
  }

  /** Switches device unlock to the box's choice; a failure leaves the vault open, says why once and unticks the box. */
  async follow_remember_device(): Promise<void> {
    if (!this.device_box_differs) return;
    const enable = this.remember_device;
    await this.core.shown(async () => {
      try {
        await this.ports.data.toggle_device_unlock(enable);
      } catch (error) {
        if (enable) this.refuse_device_unlock();
        throw error;
      }
      this.device_unlock_on = enable;
      this.box_shows_status();
    });
  }

  private device_unlock_refused = $state(false);

  private refuse_device_unlock(): void {
    this.device_unlock_refused = true;
    this.box_shows_status();
  }

  async toggle_auto_unlock(): Promise<void> {
    const core = this.core;
    if (core.busy) return;
    const enable = !this.device_unlock_on;
    if (enable && !(await core.confirmation.ask(DEVICE_UNLOCK_QUESTION, "开启"))) return;
    await core.while_busy(async () => {
      try {
        await this.ports.data.toggle_device_unlock(enable);
      } catch (error) {
        if (enable) this.refuse_device_unlock();
        throw error;
      }
      this.device_unlock_on = enable;
      this.box_shows_status();
      core.show_notice(enable ? "已开启自动解锁" : "已关闭自动解锁");
    });
  }

  async choose_idle_minutes(minutes: number): Promise<void> {
    await this.core.shown(async () => {
      await this.ports.data.set_idle_minutes(minutes);
      this.idle_minutes = minutes;
      this.core.show_notice("已保存");
    });
  }

  // --- global shortcuts ---------------------------------------------------------

  /** Reads the shortcuts' status in the window; `keep` says whether the answer still belongs to the page. */
  async read_shortcuts(keep: () => boolean): Promise<void> {
    if (!this.ports.modes.is_window) return;
    try {
      const status = await this.ports.data.read_quick_capture_status();
      if (keep() && status) this.quick_capture_status = status;
    } catch {
      // A failed status read leaves the last one.
    }
  }

  async toggle_shortcuts(): Promise<void> {
    await this.core.shown(async () => {
      this.quick_capture_status = await this.ports.data.set_quick_capture_enabled(!this.quick_capture_status.enabled);
    });
  }
}
