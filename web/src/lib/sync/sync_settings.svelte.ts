// The sync section's form and actions: connecting a personal server of the
// account, a sync server (device sign-in polled every 5 seconds for at most
// 10 minutes, or a sync key) or a WebDAV file; running a sync, resolving
// conflicts after a question, adopting a remote vault with its password,
// disconnecting. Passwords and keys are emptied after every call that took
// them successfully and never filled from the stored settings.
import type { DataLayer } from "../data/data_layer.ts";
import type { PageModes } from "../transport/modes.ts";
import type { ServerSignIn, SyncStatus } from "../records/records.ts";
import { error_text } from "../transport/index.ts";
import { is_connected_server, server_address_of, server_sync_url } from "./addresses.ts";

/** Said when a settings form is saved after another entry changed what it was filled from. */
export const CHANGED_ELSEWHERE_TEXT = "这些设置已在别处更改，已显示最新值。";

export const SIGN_IN_POLL_MS = 5_000;
export const SIGN_IN_LIMIT_MS = 600_000;
export const OTHER_VAULT = "REMOTE_VAULT_DIFFERENT";
export const OTHER_VAULT_SHOWN = "远端是另一份记忆库";

export interface PersonalServer {
  id: string;
  name: string;
  url: string;
}

export interface SyncNeeds {
  data: DataLayer;
  modes: PageModes;
  /** The shared status and its setter (the root's). */
  status(): SyncStatus;
  /** Whether the status is the application's answer, not the placeholder held until one arrives. */
  loaded(): boolean;
  take(status: SyncStatus): void;
  /**
   * Reads the stored status afresh, where the page has a back end: a save
   * then catches settings another entry changed since the last poll.
   */
  read?: () => Promise<SyncStatus>;
  /** Asks the page's own yes-or-no question. */
  ask(question: string, yes_label: string): Promise<boolean>;
  /** Reloads the vault after a sync, an adoption or a disconnection. */
  changed(): Promise<void>;
}

function personal_servers(reply: unknown): PersonalServer[] {
  const servers = (reply as { servers?: unknown } | null)?.servers;
  if (!Array.isArray(servers)) return [];
  return servers.flatMap((server: Partial<PersonalServer> | null) =>
    server && typeof server.id === "string" ? [{ id: server.id, name: String(server.name ?? ""), url: String(server.url ?? "") }] : [],
  );
}

interface FormValues {
  kind: "server" | "webdav";
  webdav_url: string;
  username: string;
  automatic: boolean;
  server_address: string;
}

/** What the form shows of a stored status (never its secret). */
function form_values(status: SyncStatus): FormValues {
  return {
    kind: status.kind === "server" ? "server" : "webdav",
    webdav_url: status.kind === "webdav" ? status.url : "",
    username: status.username,
    automatic: status.automatic,
    server_address: server_address_of(status.kind, status.url),
  };
}

function form_key(values: FormValues): string {
  return JSON.stringify([values.kind, values.webdav_url, values.username, values.automatic, values.server_address]);
}

export class SyncSettings {
  kind = $state<"server" | "webdav">("webdav");
  webdav_url = $state("");
  username = $state("");
  secret = $state("");
  automatic = $state(false);
  server_address = $state("");
  use_key = $state(false);
  adopt_password = $state("");

  busy = $state(false);
  error = $state("");
  /** A line beside the form that is no failure (the settings changed elsewhere). */
  notice = $state("");
  remote_different = $state(false);
  servers = $state<PersonalServer[]>([]);
  pending = $state<ServerSignIn | null>(null);

  private deadline = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly needs: SyncNeeds;
  private filled: boolean;
  /** The stored settings the form was last filled from, as `form_key` writes them. */
  private base = "";

  constructor(needs: SyncNeeds) {
    this.needs = needs;
    this.fill(needs.status());
    this.filled = needs.loaded();
  }

  /**
   * Follows the shared status: the first real one fills the form when the
   * section opened before one arrived (at start-up, or right after an
   * unlock); a later one (another entry changed the settings) fills it again
   * unless the user is editing it or an action runs.
   */
  take_status(): void {
    if (!this.needs.loaded()) return;
    const status = this.needs.status();
    if (!this.filled) {
      this.filled = true;
      this.fill(status);
      return;
    }
    if (this.busy || this.pending || this.edited) return;
    if (form_key(form_values(status)) !== this.base) this.fill(status);
  }

  /**
   * Whether the back end holds the secret of the target the form names, so
   * that an empty field keeps it: the stored settings' kind, address and
   * user name, as the back end compares them. A form that names another
   * target (a corrected address after a failed sync) needs its secret typed.
   */
  get secret_saved(): boolean {
    const status = this.needs.status();
    if (!status.configured || status.kind !== this.kind) return false;
    if (this.kind === "webdav") return status.url === this.webdav_url.trim() && status.username === this.username;
    try {
      return status.username === "" && status.url === server_sync_url(this.server_address);
    } catch {
      return false;
    }
  }

  /** Whether the form holds changes of the user's own. */
  get edited(): boolean {
    return form_key(this) !== this.base || this.secret !== "";
  }

  /** Lists the account's personal servers when the account is signed in. */
  async open(): Promise<void> {
    if (this.needs.modes.is_selfhost) return;
    await this.run(async () => {
      const cloud = await this.needs.data.read_cloud_status();
      if (cloud?.connected) this.servers = personal_servers(await this.needs.data.cloud_request("/api/account/servers"));
    });
  }

  /** Leaving the section ends a pending sign-in's poll. */
  close(): void {
    this.stop_poll();
  }

  connected(server: PersonalServer): boolean {
    return is_connected_server(this.needs.status().url, server.url);
  }

  async sync_now(strategy?: "local" | "remote"): Promise<void> {
    if (strategy) {
      const side = strategy === "local" ? "保留本机" : "使用远端";
      if (!(await this.needs.ask(`冲突条目${side}版本？两份原始库会保留为加密备份。`, side))) return;
    }
    await this.run(() => this.synchronise(strategy));
  }

  async connect_server(server: PersonalServer): Promise<void> {
    await this.run(async () => {
      this.settle(await this.needs.data.connect_cloud_server(server.id));
      this.server_address = server.url;
      this.kind = "server";
      this.automatic = true;
      await this.synchronise();
    });
  }

  async save(): Promise<void> {
    const data = this.needs.data;
    // Filled from settings that another entry has changed since: the form
    // shows the new ones, and only a second save writes the user's choice.
    // A failed read leaves the check to the status last read, and the save
    // itself says what is wrong.
    if (this.needs.read) {
      try {
        this.needs.take(await this.needs.read());
      } catch {
        // the status last read stands
      }
    }
    const status = this.needs.status();
    if (form_key(form_values(status)) !== this.base) {
      this.fill(status);
      this.secret = "";
      this.error = "";
      this.notice = CHANGED_ELSEWHERE_TEXT;
      return;
    }
    await this.run(async () => {
      if (this.kind === "server" && this.use_key) {
        const url = server_sync_url(this.server_address);
        this.settle(await data.configure_sync({ kind: "server", url, username: "", password: this.secret, automatic: this.automatic }));
        await this.synchronise();
      } else if (this.kind === "server") {
        this.stop_poll();
        this.pending = await data.start_server_sign_in(this.server_address.trim());
        this.deadline = Date.now() + SIGN_IN_LIMIT_MS;
        this.timer = setInterval(() => void this.poll(), SIGN_IN_POLL_MS);
      } else {
        this.settle(
          await data.configure_sync({ kind: "webdav", url: this.webdav_url, username: this.username, password: this.secret, automatic: this.automatic }),
        );
        await this.synchronise();
      }
    });
  }

  /** One poll of the pending sign-in; skipped while busy, and a failure keeps the sign-in for the next. */
  async poll(): Promise<void> {
    const pending = this.pending;
    if (this.busy || !pending) return;
    if (Date.now() > this.deadline) {
      this.stop_poll();
      this.pending = null;
      this.error = "授权已过期，请重新连接";
      return;
    }
    await this.run(async () => {
      const answer = await this.needs.data.poll_server_sign_in(pending.url, pending.deviceCode, this.automatic);
      if (answer.pending || this.pending !== pending) return;
      if (!answer.status) throw new Error("同步状态缺失");
      this.stop_poll();
      this.pending = null;
      this.settle(answer.status);
      await this.synchronise();
    });
  }

  async adopt(): Promise<void> {
    if (this.adopt_password === "") return;
    await this.run(async () => {
      try {
        this.needs.take(await this.needs.data.adopt_remote_vault(this.adopt_password));
      } finally {
        this.adopt_password = "";
      }
      this.remote_different = false;
      await this.needs.changed();
    });
  }

  async disconnect(): Promise<void> {
    await this.run(async () => {
      await this.needs.data.disconnect_sync();
      this.settle(await this.needs.data.read_sync_status());
      await this.needs.changed();
    });
  }

  async open_in_browser(): Promise<void> {
    await this.run(() => this.needs.data.open_in_browser());
  }

  private async synchronise(strategy?: "local" | "remote"): Promise<void> {
    this.needs.take(await this.needs.data.run_sync(strategy));
    await this.needs.changed();
  }

  private fill(status: SyncStatus): void {
    Object.assign(this, form_values(status));
    this.base = form_key(this);
  }

  /** A status the user's own action stored: shared, and the form shows it with its secret emptied. */
  private settle(status: SyncStatus): void {
    this.needs.take(status);
    this.fill(status);
    this.secret = "";
  }

  private stop_poll(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  private async run(action: () => Promise<void>): Promise<void> {
    this.busy = true;
    this.error = "";
    this.notice = "";
    try {
      await action();
    } catch (error) {
      const text = error_text(error);
      if (text === OTHER_VAULT) {
        this.remote_different = true;
        this.error = OTHER_VAULT_SHOWN;
      } else {
        this.error = text;
      }
    } finally {
      this.busy = false;
    }
  }
}
