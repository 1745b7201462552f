// A small stand-in for the application behind the page's command calls: an
// in-memory vault answering the commands the root uses, with a log of every
// call for assertions. The local web server and the fake window bridge both
// hand their calls to it. Tests steer it through its public fields (the
// model's replies, held replies, failures of chosen commands).

export interface LoggedCall {
  command: string;
  args: Record<string, unknown>;
}

type Json = Record<string, unknown>;

const MIN_PASSWORD = 12;

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function empty_vault(): Json {
  return { revision: 0, entities: [], relations: [], events: [], captures: [], proposals: [] };
}

/** A small vault with one entity that lacks its login and one upcoming event. */
export function sample_vault(): Json {
  const now = "2026-11-01T08:00:00.000Z";
  return {
    revision: 3,
    entities: [
      {
        id: "entity-site",
        name: "论坛账号",
        category: "Website Account",
        status: "ACTIVE",
        privacy: "PRIVATE",
        tags: [],
        fields: [
          { id: "f1", entityId: "entity-site", key: "email", valueType: "text", value: "me@example.com", privacy: "PRIVATE", searchable: true },
          { id: "f2", entityId: "entity-site", key: "url", valueType: "text", value: "javascript:alert(1)", privacy: "PRIVATE", searchable: true },
        ],
        createdAt: now,
        updatedAt: now,
      },
      {
        id: "entity-sub",
        name: "<b>SuperGrok</b>",
        category: "Subscription",
        status: "ACTIVE",
        privacy: "PRIVATE",
        tags: [],
        fields: [],
        createdAt: now,
        updatedAt: "2026-11-02T08:00:00.000Z",
      },
    ],
    relations: [],
    events: [{ id: "event-1", entityId: "entity-sub", type: "RENEWAL", dueAt: "2026-12-01", policy: "DO_NOT_RENEW", status: "UPCOMING" }],
    captures: [],
    proposals: [],
  };
}

export class FakeBackend {
  exists = false;
  unlocked = false;
  password = "";
  device_unlock = false;
  idle_minutes = 0;
  vault: Json = empty_vault();
  readonly log: LoggedCall[] = [];
  /** Replies of `ai_chat`, used in order; the last one repeats. */
  model_replies: string[] = [];
  /** While set, `ai_chat` waits for this promise before answering. */
  hold_model: Promise<void> | null = null;
  /** Commands that fail with the given text. */
  failures = new Map<string, string>();
  clipboard = "";
  restore_warning = "";
  cloud_connected = false;
  /** How many device-code polls answer pending before the sign-in completes. */
  cloud_pending_polls = 1;
  servers: { id: string }[] = [];
  /** The account's balance as "/api/account/balance" answers it. */
  balance: Json = { selectedModel: "flash", models: [{ id: "flash", name: "快速" }, { id: "max", name: "最强" }], canChooseModels: true, total: 300, monthly: 280, topup: 20 };
  /** The checkout and portal address the cloud answers. */
  checkout_url = "https://checkout.stripe.com/c/pay/test-session";
  /** While set, `sync_run` fails with REMOTE_VAULT_DIFFERENT until `sync_adopt` gets this password. */
  remote_vault_password = "";
  /** How many `sync_server_poll` answers are pending before the sign-in completes; -1 never completes. */
  server_pending_polls = -1;
  /** Whether the local voice model is there: voice_status answers supported and ready. */
  voice_ready = false;
  /** What `transcribe_voice` answers. */
  transcript = "";
  /** While set, `transcribe_voice` waits for this promise before answering. */
  hold_transcription: Promise<void> | null = null;
  sync: Json = { configured: false, kind: "webdav", url: "", username: "", automatic: false, lastSync: null, conflicts: [] };

  /** Opens the fake with a vault already created and unlocked. */
  static with_vault(vault: Json, unlocked = true, password = "correct horse battery"): FakeBackend {
    const backend = new FakeBackend();
    backend.exists = true;
    backend.unlocked = unlocked;
    backend.password = password;
    backend.vault = vault;
    return backend;
  }

  calls(command: string): LoggedCall[] {
    return this.log.filter((call) => call.command === command);
  }

  private require_unlocked(): void {
    if (!this.unlocked) throw new Error("Vault 已锁定");
  }

  private changed(): Json {
    this.vault.revision = Number(this.vault.revision) + 1;
    return copy(this.vault);
  }

  private list(key: string): Json[] {
    const value = this.vault[key];
    if (Array.isArray(value)) return value as Json[];
    const created: Json[] = [];
    this.vault[key] = created;
    return created;
  }

  /** Answers one command: its result, or throws its error text. */
  async invoke(command: string, args: Json): Promise<unknown> {
    this.log.push({ command, args: copy(args) });
    const failure = this.failures.get(command);
    if (failure !== undefined) throw new Error(failure);
    switch (command) {
      case "vault_status":
        return {
          exists: this.exists,
          unlocked: this.unlocked,
          entityCount: (this.vault.entities as unknown[]).length,
          deviceUnlockEnabled: this.device_unlock,
          idleMinutes: this.idle_minutes,
        };
      case "initialize_vault":
        if (this.exists) throw new Error("本地 Vault 已存在");
        if (String(args.password).length < MIN_PASSWORD) throw new Error("主密码至少 12 个字符");
        this.exists = true;
        this.unlocked = true;
        this.password = String(args.password);
        this.vault = empty_vault();
        return null;
      case "unlock_vault":
        if (args.password !== this.password) throw new Error("认证失败：密码错误或数据被篡改");
        this.unlocked = true;
        return null;
      case "unlock_device":
        if (!this.device_unlock) throw new Error("未开启设备解锁");
        this.unlocked = true;
        return null;
      case "set_device_unlock":
        this.require_unlocked();
        this.device_unlock = Boolean(args.enabled);
        return null;
      case "lock_vault":
        this.unlocked = false;
        return null;
      case "set_idle_minutes":
        this.idle_minutes = Number(args.minutes);
        return null;
      case "load_snapshot":
        this.require_unlocked();
        return copy(this.vault);
      case "save_snapshot": {
        this.require_unlocked();
        const given = args.snapshot as Json;
        if (given.revision !== this.vault.revision) throw new Error("数据已更新，请刷新后重试");
        this.vault = copy(given);
        return this.changed();
      }
      case "begin_text_capture": {
        this.require_unlocked();
        const text = String(args.text).trim();
        if (text === "" || String(args.text).length > 10_000) throw new Error("请输入 1–10000 字的记忆");
        this.list("captures").push({
          id: `capture-${this.log.length}`,
          rawText: text,
          inputType: args.inputType,
          timestamp: new Date().toISOString(),
          status: "PENDING",
        });
        return this.changed();
      }
      case "stage_proposal": {
        this.require_unlocked();
        const capture = this.list("captures").find((item) => item.id === args.captureId && item.status === "PENDING");
        if (!capture) throw new Error("原文不存在或已处理");
        for (const proposal of this.list("proposals")) {
          if (proposal.captureId === args.captureId && proposal.status === "PENDING") proposal.status = "DISMISSED";
        }
        this.list("proposals").push({
          id: `proposal-${this.log.length}`,
          captureId: args.captureId,
          status: "PENDING",
          content: copy(args.content),
          provider: args.provider,
          createdAt: new Date().toISOString(),
          entityIds: [],
          baseRevision: Number(this.vault.revision) + 1,
        });
        return this.changed();
      }
      case "dismiss_capture": {
        this.require_unlocked();
        for (const capture of this.list("captures")) if (capture.id === args.captureId) capture.status = "DISMISSED";
        for (const proposal of this.list("proposals")) {
          if (proposal.captureId === args.captureId && proposal.status === "PENDING") proposal.status = "DISMISSED";
        }
        return this.changed();
      }
      case "save_export_file":
        // The window writes the file where the user chooses; the fake keeps it in the log.
        return null;
      case "ai_chat": {
        if (this.hold_model) await this.hold_model;
        const reply = this.model_replies.length > 1 ? this.model_replies.shift() : this.model_replies[0];
        if (reply === undefined) throw new Error("模型没有回复");
        return reply;
      }
      case "preview_tarnu_json": {
        const file = JSON.parse(String(args.text)) as { snapshot: Json };
        const known = new Set((this.vault.entities as Json[]).map((entity) => entity.id));
        const entities = file.snapshot.entities as Json[];
        return {
          entityCount: entities.length,
          relationCount: (file.snapshot.relations as unknown[]).length,
          eventCount: (file.snapshot.events as unknown[]).length,
          transactionCount: ((file.snapshot.transactions as unknown[]) ?? []).length,
          duplicateEntityCount: entities.filter((entity) => known.has(entity.id)).length,
          duplicateRelationCount: 0,
          duplicateEventCount: 0,
        };
      }
      case "import_tarnu_json": {
        this.require_unlocked();
        const file = JSON.parse(String(args.text)) as { snapshot: Json };
        for (const key of ["entities", "relations", "events"]) {
          const known = new Set(this.list(key).map((record) => record.id));
          for (const record of file.snapshot[key] as Json[]) if (!known.has(record.id)) this.list(key).push(copy(record));
        }
        return this.changed();
      }
      case "import_backup": {
        const backup = JSON.parse(String(args.payload)) as { password: string; snapshot: Json };
        if (backup.password !== args.password) throw new Error("备份密码不正确");
        this.exists = true;
        this.unlocked = true;
        this.password = String(args.password);
        this.vault = copy(backup.snapshot);
        const restored = copy(this.vault);
        return this.restore_warning ? { ...restored, restoreWarning: this.restore_warning } : restored;
      }
      case "read_capture_clipboard":
        return this.clipboard;
      case "sync_status":
        return copy(this.sync);
      case "sync_run":
        if (this.remote_vault_password) throw new Error("REMOTE_VAULT_DIFFERENT");
        if (args.strategy) this.sync.conflicts = [];
        this.sync.lastSync = new Date().toISOString();
        return copy(this.sync);
      case "sync_configure": {
        const config = args.config as Json;
        this.sync = { ...this.sync, configured: true, kind: config.kind, url: config.url, username: config.username, automatic: config.automatic };
        return copy(this.sync);
      }
      case "sync_server_start":
        return { deviceCode: "device-1", userCode: "SYNC-1234", url: args.url, verificationUrl: `${String(args.url)}/device?user_code=SYNC-1234` };
      case "sync_server_poll":
        if (this.server_pending_polls !== 0) {
          if (this.server_pending_polls > 0) this.server_pending_polls -= 1;
          return { pending: true };
        }
        this.sync = { ...this.sync, configured: true, kind: "server", url: `${String(args.url)}/api/sync`, automatic: Boolean(args.automatic) };
        return { pending: false, status: copy(this.sync) };
      case "sync_adopt":
        if (args.password !== this.remote_vault_password) throw new Error("远端主密码不正确");
        this.remote_vault_password = "";
        return copy(this.sync);
      case "sync_disconnect":
        this.sync = { configured: false, kind: "webdav", url: "", username: "", automatic: false, lastSync: null, conflicts: [] };
        return null;
      case "sync_cloud_connect":
        this.sync = { ...this.sync, configured: true, kind: "server", url: `https://${String(args.id)}.example`, automatic: true };
        return copy(this.sync);
      case "cloud_device_start":
        return { userCode: "WXYZ-2468", verificationUri: "https://cloud.example/device" };
      case "cloud_device_poll":
        if (this.cloud_pending_polls > 0) {
          this.cloud_pending_polls -= 1;
          return { pending: true };
        }
        this.cloud_connected = true;
        return { pending: false };
      case "cloud_status":
        return this.cloud_connected ? { connected: true, email: "me@example.com" } : { connected: false };
      case "cloud_logout":
        this.cloud_connected = false;
        return null;
      case "cloud_open":
      case "cloud_open_payment":
        return null;
      case "cloud_request":
        if (args.path === "/api/account/servers") return { servers: this.servers };
        if (args.path === "/api/features") return { cloud: true, billing: true };
        if (args.path === "/api/account/balance") return copy(this.balance);
        if (args.path === "/api/account/model") {
          this.balance = { ...this.balance, selectedModel: (args.body as Json).model };
          return copy(this.balance);
        }
        if (args.path === "/api/account/checkout") return { url: this.checkout_url };
        if (args.path === "/api/account/portal") return { url: this.checkout_url };
        throw new Error(`unknown cloud path ${String(args.path)}`);
      case "voice_status":
        return { supported: this.voice_ready, ready: this.voice_ready, model: "Whisper Small Q5_1", prerequisite: null };
      case "transcribe_voice":
        if (this.hold_transcription) await this.hold_transcription;
        return this.transcript;
      case "quick_capture_status":
        return { enabled: true, shortcuts: [] };
      case "warm_local_model":
      case "cancel_voice_transcription":
        return null;
      default:
        throw new Error(`unknown command ${command}`);
    }
  }
}
