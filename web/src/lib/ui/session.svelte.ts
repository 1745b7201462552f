// Opening and locking the vault: start-up, the access token of the local web
// entry, creating and unlocking (with the master password or the device),
// locking, and the 30-second poll that follows the application (an idle lock,
// another entry's changes, automatic sync).
import { DEVICE_CONNECTED_TEXT, device_question } from "../account/server_rules.ts";
import { default_ai_settings } from "../ai/index.ts";
import { Stale, type PageCore } from "./page_core.svelte.ts";
import { vault_ai_settings, type Settings } from "./settings.svelte.ts";
import type { SyncCloud } from "./sync_cloud.svelte.ts";
import type { OpenedVault } from "../data/data_layer.ts";
import type { PagePorts } from "./vault_port.ts";
import type { Snapshot } from "../records/records.ts";
import type { Voice } from "./voice.svelte.ts";

export const POLL_MS = 30_000;
export const SHORT_PASSWORD_TEXT = "主密码至少 12 个字符";
export const PASSWORDS_DIFFER_TEXT = "两次密码不一致";


export interface SessionNeeds {
  settings: Settings;
  voice: Voice;
  sync: SyncCloud;
}

export class Session {
  access_text = $state("");
  /** The master password field; the restore form asks for the backup's password in it too. */
  password = $state("");
  password_again = $state("");

  private polling = false;
  /**
   * The text of the last poll's vault, when the working copy was that vault,
   * with the generation it was read in: the next poll that reads the same
   * text has nothing to read.
   */
  private polled: { text: string; generation: number } | null = null;
  private readonly core: PageCore;
  private readonly ports: PagePorts;
  private readonly settings: Settings;
  private readonly voice: Voice;
  private readonly sync: SyncCloud;

  constructor(core: PageCore, ports: PagePorts, needs: SessionNeeds) {
    this.core = core;
    this.ports = ports;
    this.settings = needs.settings;
    this.voice = needs.voice;
    this.sync = needs.sync;
    core.on_reset(() => {
      this.password = "";
      this.password_again = "";
      this.polled = null;
    });
  }

  // --- start-up -----------------------------------------------------------------

  async start(): Promise<void> {
    const { core, ports } = this;
    const noted = core.generation;
    try {
      if (ports.modes.is_local_web && !(await ports.data.has_web_access())) {
        core.state = "access";
        return;
      }
      if (ports.modes.is_selfhost) await this.approve_device_at_start();
      const status = await ports.data.read_vault_status();
      core.still(noted);
      this.settings.take_status(status);
      this.settings.reset_remember_device();
      core.state = !status.exists ? "create" : status.unlocked ? "ready" : "unlock";
      if (status.exists && !status.unlocked && this.settings.device_unlock_on) {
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
      core.show_error(error);
      core.state = ports.modes.is_local_web ? "access" : "unlock";
    }
  }

  /**
   * The self-hosted server's device sign-in opens the page with the device's
   * code: once the user agrees, the device is approved and the code leaves the
   * address. A declined question leaves it there for the security section's
   * form; a failed approval is shown and the page opens all the same.
   */
  private async approve_device_at_start(): Promise<void> {
    const { core, ports } = this;
    const code = ports.data.page_user_code();
    if (!code || !(await core.confirmation.ask(device_question(code), "允许"))) return;
    try {
      await ports.data.server_request("/api/auth/device?user_code=" + encodeURIComponent(code));
      await ports.data.server_request("/api/auth/device/approve", { userCode: code });
      ports.data.drop_page_query();
      core.show_notice(DEVICE_CONNECTED_TEXT);
    } catch (error) {
      core.show_error(error);
    }
  }

  /** Loads the vault and its model settings, then the sync status; dropped when the generation moves on. */
  async refresh(): Promise<void> {
    const { core, ports } = this;
    const noted = core.generation;
    // Loaded as the poll loads, so the poll that follows need not read the same vault again.
    const loaded = await ports.data.load_vault_unless_unchanged(null);
    if (core.generation !== noted || loaded === null) return;
    core.snapshot = loaded.snapshot;
    this.polled = loaded.text === null ? null : { text: loaded.text, generation: noted };
    this.settings.use_ai_settings(vault_ai_settings(loaded.snapshot, default_ai_settings(ports.modes.is_windows)));
    await this.sync.refresh_status(noted);
  }

  /** Reads the voice and shortcut status side by side, then warms the model in use. */
  async refresh_device_status(): Promise<void> {
    const core = this.core;
    const noted = core.generation;
    const keep = () => core.generation === noted && core.state === "ready";
    await Promise.all([this.voice.read_status(keep), this.settings.read_shortcuts(keep)]);
    await this.ports.data.warm_model(core.ai_settings).catch(() => {});
  }

  async submit_access(): Promise<void> {
    this.ports.data.store_access_token(this.access_text);
    this.access_text = "";
    this.core.error = "";
    await this.start();
  }

  // --- opening --------------------------------------------------------------------

  /** The opened vault becomes the working copy and the page is ready. */
  take_opened(snapshot: Snapshot): void {
    this.core.snapshot = snapshot;
    this.core.state = "ready";
    this.password = "";
    this.password_again = "";
    this.settings.use_ai_settings(vault_ai_settings(snapshot, default_ai_settings(this.ports.modes.is_windows)));
  }

  /**
   * What an opening (create, unlock, restore) does not answer: the vault
   * status as the application now has it (the idle lock in force, device
   * unlock) and the sync status. The vault itself came with the opening.
   */
  async read_opened_status(): Promise<void> {
    const { core, ports } = this;
    const noted = core.generation;
    const status = await ports.data.read_vault_status();
    if (core.generation !== noted) return;
    this.settings.take_status(status);
    await this.sync.refresh_status(noted);
  }

  async create_or_unlock(): Promise<void> {
    const core = this.core;
    if (core.busy) return;
    const creating = core.state === "create";
    if (creating && this.password.length < 12) {
      core.error = SHORT_PASSWORD_TEXT;
      return;
    }
    if (creating && this.password !== this.password_again) {
      core.error = PASSWORDS_DIFFER_TEXT;
      return;
    }
    const password = this.password;
    const data = this.ports.data;
    await this.open_vault(() => (creating ? data.create_vault_and_load(password) : data.unlock_and_load(password)));
  }

  async unlock_device_now(): Promise<void> {
    if (this.core.busy) return;
    const opened = await this.open_vault(() => this.ports.data.unlock_with_device());
    if (!opened && this.core.state !== "ready") this.core.state = "unlock";
  }

  /** Opens the vault under `busy`, then follows the device box and reads the statuses; answers whether it opened. */
  private async open_vault(open: () => Promise<OpenedVault>): Promise<boolean> {
    const core = this.core;
    core.busy = true;
    core.error = "";
    try {
      const { snapshot, text } = await open();
      this.take_opened(snapshot);
      // The opened vault is the working copy: a poll that reads the same text has nothing to read.
      this.polled = text === null ? null : { text, generation: core.generation };
    } catch (error) {
      core.show_error(error);
      return false;
    } finally {
      core.busy = false;
    }
    await this.after_opening();
    return true;
  }

  /**
   * The device box followed, then the device status and the opened status
   * read side by side: neither answer depends on the other. With nothing to
   * switch (always outside Windows) the reads are asked for in the same turn
   * that took the vault, with no wait between.
   */
  private async after_opening(): Promise<void> {
    if (this.settings.device_box_differs) await this.settings.follow_remember_device();
    await Promise.all([
      this.refresh_device_status(),
      this.read_opened_status().catch((error: unknown) => this.core.show_error(error)),
    ]);
  }

  // --- locking --------------------------------------------------------------------

  async lock_vault_now(): Promise<void> {
    try {
      await this.ports.data.lock_now();
    } catch (error) {
      this.core.show_error(error);
      return;
    }
    this.core.reset_after_lock();
    this.core.state = "unlock";
  }

  // --- poll -----------------------------------------------------------------------

  async poll(): Promise<void> {
    const { core, ports } = this;
    if (!ports.modes.has_backend || core.state !== "ready" || core.busy || this.polling || document.hidden) return;
    this.polling = true;
    const noted = core.generation;
    const revision = core.snapshot.revision;
    const moved = () => core.generation !== noted || core.state !== "ready";
    try {
      const status = await ports.data.read_vault_status();
      if (moved()) return;
      this.settings.take_status(status);
      if (!status.unlocked) {
        core.reset_after_lock();
        core.state = "unlock";
        return;
      }
      if (!(await this.sync.poll_step(moved))) return;
      const unchanged = this.polled?.generation === noted ? this.polled.text : null;
      const loaded = await ports.data.load_vault_unless_unchanged(unchanged);
      // The same bytes as the last poll: the vault did not change and the working copy is it.
      if (loaded === null || moved()) return;
      if (!core.busy && core.snapshot.revision === revision && loaded.snapshot.revision !== revision) {
        core.snapshot = loaded.snapshot;
        // Another entry may have changed the model settings.
        this.settings.follow_stored_ai();
      }
      const current = loaded.text !== null && core.snapshot.revision === loaded.snapshot.revision;
      this.polled = current ? { text: loaded.text!, generation: noted } : null;
    } catch (error) {
      if (core.generation === noted) core.show_error(error);
    } finally {
      this.polling = false;
    }
  }
}
