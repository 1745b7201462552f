// Sync and the cloud account: the last sync status and automatic-sync error,
// the poll's sync step (one automatic connection to the account's only
// personal server at most every 5 minutes, then the automatic run), and the
// device-code sign-in from the lock screen. The sync settings and account
// pages build on this class.
import { clear_cloud_request_cache } from "../ai/index.ts";
import { error_text } from "../transport/index.ts";
import { CloudAccount } from "../account/cloud_account.svelte.ts";
import { SyncSettings } from "../sync/sync_settings.svelte.ts";
import type { PageCore } from "./page_core.svelte.ts";
import type { PagePorts } from "./vault_port.ts";
import type { SyncStatus } from "../records/records.ts";

export const AUTO_CONNECT_PAUSE_MS = 300_000;
export const CLOUD_POLL_MS = 5_000;
export const OTHER_VAULT_TEXT = "远端是另一份记忆库，请在同步设置中导入";

export const initial_sync = (): SyncStatus => ({
  configured: false,
  kind: "webdav",
  url: "",
  username: "",
  automatic: false,
  lastSync: null,
  conflicts: [],
});

export class SyncCloud {
  sync_status = $state<SyncStatus>(initial_sync());
  /** Whether `sync_status` came from the application since the last reset. */
  sync_loaded = $state(false);
  sync_error = $state("");
  /** No automatic connection is tried before this time (milliseconds). */
  next_auto_connect = 0;
  cloud_user_code = $state("");
  cloud_note = $state("");

  private readonly core: PageCore;
  private readonly ports: PagePorts;
  private readonly restart: () => Promise<void>;
  private cloud_timer: ReturnType<typeof setTimeout> | null = null;

  /** `restart` runs the page's start-up again once the cloud sign-in is done. */
  constructor(core: PageCore, ports: PagePorts, restart: () => Promise<void>) {
    this.core = core;
    this.ports = ports;
    this.restart = restart;
    core.on_reset(() => {
      clear_cloud_request_cache();
      this.sync_status = initial_sync();
      this.sync_loaded = false;
      this.sync_error = "";
      this.next_auto_connect = 0;
    });
  }

  dispose(): void {
    if (this.cloud_timer) clearTimeout(this.cloud_timer);
  }

  /** Reads the sync status with a back end; dropped when the generation moved on from `noted`. */
  async refresh_status(noted = this.core.generation): Promise<void> {
    if (!this.ports.modes.has_backend) return;
    const status = await this.ports.data.read_sync_status();
    if (this.core.generation === noted) this.take_status(status);
  }

  /** The poll's sync step; stops when `moved` says the page moved on, and answers whether it went through. */
  async poll_step(moved: () => boolean): Promise<boolean> {
    const data = this.ports.data;
    let sync = await data.read_sync_status();
    if (moved()) return false;
    if (!this.ports.modes.is_selfhost && !sync.configured && Date.now() >= this.next_auto_connect) {
      this.next_auto_connect = Date.now() + AUTO_CONNECT_PAUSE_MS;
      sync = await this.auto_connect(sync);
      if (moved()) return false;
    }
    this.take_status(sync);
    if (sync.automatic && sync.conflicts.length === 0) {
      try {
        this.sync_status = await data.run_sync();
        this.sync_error = "";
      } catch (error) {
        const text = error_text(error);
        this.sync_error = text === "REMOTE_VAULT_DIFFERENT" ? OTHER_VAULT_TEXT : text;
      }
      if (moved()) return false;
    }
    return true;
  }

  private take_status(status: SyncStatus): void {
    this.sync_status = status;
    this.sync_loaded = true;
  }

  private async auto_connect(sync: SyncStatus): Promise<SyncStatus> {
    const data = this.ports.data;
    const cloud = await data.read_cloud_status();
    if (!cloud?.connected) return sync;
    const reply = (await data.cloud_request("/api/account/servers")) as { servers?: { id: string }[] } | null;
    const servers = Array.isArray(reply?.servers) ? reply.servers : [];
    if (servers.length !== 1 || !servers[0]) return sync;
    return data.connect_cloud_server(servers[0].id);
  }

  async lock_screen_cloud_login(): Promise<void> {
    const core = this.core;
    if (!this.ports.modes.is_window || core.busy || this.cloud_user_code) return;
    core.error = "";
    try {
      const started = await this.ports.data.start_cloud_sign_in();
      this.cloud_user_code = String(started.userCode ?? "");
      this.schedule_cloud_poll();
    } catch (error) {
      this.cloud_user_code = "";
      core.show_error(error);
    }
  }

  private schedule_cloud_poll(): void {
    this.cloud_timer = setTimeout(() => void this.cloud_poll(), CLOUD_POLL_MS);
  }

  private async cloud_poll(): Promise<void> {
    this.cloud_timer = null;
    try {
      const answer = await this.ports.data.poll_cloud_sign_in();
      if (answer.pending) {
        this.schedule_cloud_poll();
        return;
      }
      this.cloud_user_code = "";
      await this.restart();
      if (this.core.state !== "ready") this.cloud_note = "官网账号已登录。首次打开需解锁本机记忆库。";
    } catch (error) {
      this.cloud_user_code = "";
      this.core.show_error(error);
    }
  }

  /** The sync section's form on this page's data layer; `changed` reloads the vault after a sync. */
  settings_form(changed: () => Promise<void>): SyncSettings {
    return new SyncSettings({
      data: this.ports.data,
      modes: this.ports.modes,
      status: () => this.sync_status,
      loaded: () => this.sync_loaded,
      take: (status) => this.take_status(status),
      read: this.ports.modes.has_backend ? () => this.ports.data.read_sync_status() : undefined,
      ask: (question, yes_label) => this.core.confirmation.ask(question, yes_label),
      changed,
    });
  }

  /** The cloud account section on this page's data layer; `changed` reloads after a sign-in or sign-out. */
  account_section(changed: () => Promise<void>): CloudAccount {
    return new CloudAccount({ data: this.ports.data, modes: this.ports.modes, changed });
  }

  async open_guide(): Promise<void> {
    await this.core.shown(() => this.ports.data.open_cloud_page("/guide"));
  }
}
