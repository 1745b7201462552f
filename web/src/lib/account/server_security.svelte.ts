// The self-hosted edition's "服务器登录" section: the link to the cloud
// account, sync keys (a new key is shown once, until "完成"), approving a
// device by its code, two-factor set-up, passkeys, the signed-in sessions and
// the sign-in environment record. Every action runs under `busy` and shows
// its failure as its message; removals ask first.
import { run_busy } from "./busy_action.ts";
import { is_object } from "../json_object.ts";
import type { DataLayer } from "../data/data_layer.ts";
import type { PasskeyInfo, SessionRow } from "../data/self_host.ts";
import {
  DEVICE_CONNECTED_TEXT,
  DEVICE_NAME_MAX,
  new_passkey_name,
  NO_TOTP_TEXT,
  otpauth_link,
  passkeys_offered,
  revoke_key_question,
  SIGN_IN_AGAIN_TEXT,
  totp_secret,
} from "./server_rules.ts";

export interface SyncKey {
  id: string;
  name: string;
  last_used: unknown;
}

/** A two-factor set-up in progress: the authenticator address, its secret and the backup codes. */
export interface TotpSetup {
  link: string;
  secret: string;
  backup_codes: string[];
  codes_shown: boolean;
}

export interface SecurityNeeds {
  data: DataLayer;
  /** The page's own yes-or-no question. */
  ask(question: string, yes_label?: string): Promise<boolean>;
}

export class ServerSecurity {
  signed_in = $state(false);
  two_factor_on = $state(false);
  environment_enabled = $state(false);
  passkeys_offered = $state(false);
  passkeys = $state<PasskeyInfo[]>([]);
  sessions = $state<SessionRow[]>([]);
  keys = $state<SyncKey[]>([]);
  linked = $state(false);

  device_name = $state("");
  /** The key just made; shown until "完成", never kept beyond. */
  new_key = $state("");
  copied = $state(false);
  device_code = $state("");
  /** Whether the page was opened to approve a device (the address carried its code). */
  approving = $state(false);
  current_password = $state("");
  totp = $state<TotpSetup | null>(null);
  totp_code = $state("");

  busy = $state(false);
  error = $state("");
  status = $state("");

  private readonly needs: SecurityNeeds;

  constructor(needs: SecurityNeeds) {
    this.needs = needs;
    const code = needs.data.page_user_code();
    if (code !== null) {
      this.approving = true;
      this.device_code = code;
    }
  }

  readonly server_address = (): string => this.needs.data.server_origin();

  async reload(): Promise<void> {
    await this.run(() => this.read());
  }

  private async read(): Promise<void> {
    const data = this.needs.data;
    let session;
    try {
      session = await data.server_session();
    } catch {
      session = null;
    }
    this.signed_in = session !== null;
    if (!session) throw new Error(SIGN_IN_AGAIN_TEXT);
    this.two_factor_on = session.user["twoFactorEnabled"] === true;
    const environment = await data.server_request("/api/security/environment");
    this.environment_enabled = is_object(environment) && environment["enabled"] === true;
    this.passkeys_offered = passkeys_offered(environment, data.passkeys_possible());
    this.passkeys = this.passkeys_offered ? await data.server_list_passkeys() : [];
    this.sessions = await data.server_list_sessions();
    const keys = await data.server_request("/api/security/sync-keys");
    const listed = is_object(keys) && Array.isArray(keys["keys"]) ? keys["keys"] : [];
    this.keys = listed.filter(is_object).map((key) => ({
      id: String(key["id"] ?? ""),
      name: String(key["name"] ?? ""),
      last_used: key["lastUsed"],
    }));
    this.linked = is_object(keys) && keys["linked"] === true;
  }

  // --- cloud link ---------------------------------------------------------------

  async unlink_cloud(): Promise<void> {
    if (this.busy || !(await this.needs.ask("解除官网账户关联，并撤销由官网登录的同步设备？", "解除关联"))) return;
    await this.run(async () => {
      await this.needs.data.server_request("/api/security/cloud-unlink", {});
      await this.read();
    });
  }

  async link_cloud(): Promise<void> {
    await this.run(async () => {
      await this.needs.data.server_request("/api/security/cloud-link", {});
      await this.read();
    });
  }

  // --- sync keys ------------------------------------------------------------------

  async create_key(): Promise<void> {
    const name = this.device_name.trim().slice(0, DEVICE_NAME_MAX);
    await this.run(async () => {
      const answer = await this.needs.data.server_request("/api/security/sync-keys", { name });
      const token = is_object(answer) && typeof answer["token"] === "string" ? answer["token"] : "";
      this.new_key = token;
      this.copied = false;
      this.device_name = "";
      await this.read();
    });
  }

  async copy_key(): Promise<void> {
    await this.run(async () => {
      await this.needs.data.copy_text(this.new_key);
      this.copied = true;
      this.status = "已复制";
    });
  }

  finish_key(): void {
    this.new_key = "";
    this.copied = false;
    this.status = "";
  }

  async revoke_key(key: SyncKey): Promise<void> {
    if (this.busy || !(await this.needs.ask(revoke_key_question(key.name), "撤销"))) return;
    await this.run(async () => {
      await this.needs.data.server_request("/api/security/sync-keys/revoke", { id: key.id });
      await this.read();
    });
  }

  // --- device approval ------------------------------------------------------------

  async approve_device(): Promise<void> {
    const code = this.device_code.trim();
    if (code === "") return;
    await this.run(async () => {
      const data = this.needs.data;
      await data.server_request("/api/auth/device?user_code=" + encodeURIComponent(code));
      await data.server_request("/api/auth/device/approve", { userCode: code });
      this.status = DEVICE_CONNECTED_TEXT;
      this.device_code = "";
      this.approving = false;
      data.drop_page_query();
    });
  }

  // --- two-factor -----------------------------------------------------------------

  async enable_two_factor(): Promise<void> {
    const password = this.current_password;
    await this.run(async () => {
      const answer = await this.needs.data.server_enable_two_factor(password);
      this.current_password = "";
      const link = otpauth_link(answer.totp_uri);
      if (!link) throw new Error(NO_TOTP_TEXT);
      this.totp = { link, secret: totp_secret(link), backup_codes: answer.backup_codes, codes_shown: true };
      this.totp_code = "";
    });
  }

  /** "已保存": the backup codes are hidden. */
  codes_saved(): void {
    if (this.totp) this.totp.codes_shown = false;
  }

  async confirm_two_factor(): Promise<void> {
    const code = this.totp_code.trim();
    await this.run(async () => {
      await this.needs.data.server_verify_totp(code);
      this.totp = null;
      this.totp_code = "";
      await this.read();
    });
  }

  async disable_two_factor(): Promise<void> {
    if (this.busy || !(await this.needs.ask("关闭两步验证？", "关闭"))) return;
    const password = this.current_password;
    await this.run(async () => {
      await this.needs.data.server_disable_two_factor(password);
      this.current_password = "";
      await this.read();
    });
  }

  // --- passkeys and sessions ------------------------------------------------------

  async add_passkey(): Promise<void> {
    if (!this.passkeys_offered) return;
    await this.run(async () => {
      await this.needs.data.server_add_passkey(new_passkey_name());
      await this.read();
    });
  }

  async delete_passkey(passkey: PasskeyInfo): Promise<void> {
    if (this.busy || !(await this.needs.ask("删除这把通行密钥？", "删除"))) return;
    await this.run(async () => {
      await this.needs.data.server_delete_passkey(passkey.id);
      await this.read();
    });
  }

  async revoke_session(row: SessionRow): Promise<void> {
    await this.run(async () => {
      await this.needs.data.server_revoke_session(row.token);
      await this.read();
    });
  }

  async set_environment(enabled: boolean): Promise<void> {
    await this.run(async () => {
      await this.needs.data.server_request("/api/security/environment", { enabled });
      await this.read();
    });
  }

  private async run(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    await run_busy(this, action);
  }
}
