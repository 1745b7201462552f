// Opening and locking: start-up's choice of screen, the master-password
// rules, device unlock, locking (which forgets what every feature held) and
// the poll that follows the application.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_AI_SETTINGS } from "../../src/lib/ai/index.ts";
import type { VaultStatus } from "../../src/lib/records/records.ts";
import { capture, DESKTOP_WINDOW, fake_root, held, LOCAL_WEB, PREVIEW, vault } from "./fakes.ts";

const SYNC_OFF = { configured: true, kind: "webdav", url: "", username: "", automatic: false, lastSync: null, conflicts: [] };
const status = (extra: Partial<VaultStatus> = {}): VaultStatus => ({ exists: true, unlocked: false, entityCount: 0, ...extra });

describe("start-up", () => {
  it.each([
    ["no vault", status({ exists: false }), "create"],
    ["a locked vault", status(), "unlock"],
    ["an open vault", status({ unlocked: true }), "ready"],
  ])("with %s shows %s", async (_, answer, state) => {
    const { root, calls } = fake_root({
      has_web_access: async () => true,
      read_vault_status: async () => answer,
      load_vault_unless_unchanged: async (unchanged) =>
        unchanged === "the vault's reply"
          ? null
          : { snapshot: vault({ revision: 4, aiConfig: { kind: "ollama", model: "qwen", baseUrl: "http://localhost:11434" } }), text: "the vault's reply" },
      read_sync_status: async () => SYNC_OFF,
      read_voice_status: async () => ({ supported: false, ready: false, model: "m", prerequisite: null }),
      warm_model: async () => {},
    });
    vi.spyOn(document, "hidden", "get").mockReturnValue(false);
    await root.session.start();
    expect(root.core.state).toBe(state);
    if (state === "ready") {
      expect(root.core.snapshot.revision).toBe(4);
      expect(root.core.ai_settings.model).toBe("qwen");
      expect(root.settings.ai_edit).toEqual(root.core.ai_settings);
      expect(root.settings.ai_edit).not.toBe(root.core.ai_settings);
      // The poll that ends start-up finds the vault it has just loaded and reads nothing.
      const loads = calls.filter(([name]) => name === "load_vault_unless_unchanged").map(([, args]) => args[0]);
      expect(loads).toEqual([null, "the vault's reply"]);
    }
  });

  it("asks for the access token in local web mode before anything else", async () => {
    const { root, names } = fake_root({ has_web_access: async () => false });
    await root.session.start();
    expect(root.core.state).toBe("access");
    expect(names()).toEqual(["has_web_access"]);
  });

  it.each([
    ["local web", "access", LOCAL_WEB],
    ["the window", "unlock", DESKTOP_WINDOW],
  ] as const)("shows a start-up failure in %s and falls back to %s", async (_, state, modes) => {
    const { root } = fake_root(
      { has_web_access: async () => true, read_vault_status: async () => Promise.reject(new Error("无法连接网页服务")) },
      modes,
    );
    await root.session.start();
    expect(root.core.error).toBe("无法连接网页服务");
    expect(root.core.state).toBe(state);
  });

  it("unlocks with the device when the desktop vault has device unlock on", async () => {
    const { root, names } = fake_root(
      {
        read_vault_status: async () => status({ deviceUnlockEnabled: true, idleMinutes: 5 }),
        unlock_with_device: async () => ({ snapshot: vault({ revision: 2 }), text: null }),
        read_voice_status: async () => ({ supported: true, ready: false, model: "m", prerequisite: null }),
        read_quick_capture_status: async () => ({ enabled: true, shortcuts: [] }),
        warm_model: async () => {},
      },
      DESKTOP_WINDOW,
    );
    await root.session.start();
    expect(names()).toContain("unlock_with_device");
    expect(root.core.state).toBe("ready");
    expect(root.settings.idle_minutes).toBe(5);
    expect(root.voice.voice_status.supported).toBe(true);
  });

  it("drops the status read when a lock happened meanwhile", async () => {
    const reply = held<VaultStatus>();
    const { root } = fake_root({ has_web_access: async () => true, read_vault_status: () => reply.promise });
    const starting = root.session.start();
    root.core.reset_after_lock();
    reply.resolve(status({ exists: false }));
    await starting;
    expect(root.core.state).toBe("loading");
    expect(root.core.error).toBe("");
  });
});

describe("creating and unlocking", () => {
  function opening(state: "create" | "unlock", password: string, again = password) {
    const fake = fake_root({
      create_vault_and_load: async () => ({ snapshot: vault({ revision: 0 }), text: null }),
      unlock_and_load: async () => ({ snapshot: vault({ revision: 3 }), text: null }),
      load_vault: async () => vault({ revision: 3 }),
      read_sync_status: async () => SYNC_OFF,
      read_voice_status: async () => ({ supported: false, ready: false, model: "m", prerequisite: null }),
      read_vault_status: async () => status({ unlocked: true, idleMinutes: 5 }),
      warm_model: async () => {},
    });
    fake.root.core.state = state;
    fake.root.session.password = password;
    fake.root.session.password_again = again;
    return fake;
  }

  it.each([
    ["an 11-character password", "create", "a".repeat(11), "a".repeat(11), "主密码至少 12 个字符"],
    ["a repetition that differs", "create", "a".repeat(12), "b".repeat(12), "两次密码不一致"],
  ] as const)("refuses %s on creation without asking the application", async (_, state, password, again, text) => {
    const { root, calls } = opening(state, password, again);
    await root.session.create_or_unlock();
    expect(root.core.error).toBe(text);
    expect(calls).toEqual([]);
    expect(root.core.state).toBe(state);
  });

  it("leaves an 11-character password to the vault when unlocking, and clears both fields once open", async () => {
    const { root, calls } = opening("unlock", "a".repeat(11));
    await root.session.create_or_unlock();
    expect(calls[0]).toEqual(["unlock_and_load", ["a".repeat(11)]]);
    expect(root.core.state).toBe("ready");
    expect([root.session.password, root.session.password_again]).toEqual(["", ""]);
  });

  it.each(["create", "unlock"] as const)(
    "on %s loads the vault once (the opening answers it) and reads the idle lock in force at once",
    async (state) => {
      const { root, names } = opening(state, "a long enough password");
      expect(root.settings.idle_minutes).toBe(0);
      await root.session.create_or_unlock();
      expect(names().filter((name) => name === "load_vault")).toEqual([]);
      expect(root.settings.idle_minutes).toBe(5);
      expect(root.sync.sync_status).toEqual(SYNC_OFF);
      expect(root.core.error).toBe("");
    },
  );

  it.each(["create", "unlock"] as const)(
    "on %s asks for the device status and the opened status side by side, and finishes once both answered",
    async (state) => {
      const { root, names, answers } = opening(state, "a long enough password");
      const voice = held<{ supported: boolean; ready: boolean; model: string; prerequisite: null }>();
      answers.read_voice_status = () => voice.promise;
      let finished = false;
      const opening_done = root.session.create_or_unlock().then(() => (finished = true));
      await vi.waitFor(() => expect(names()).toContain("read_sync_status"));
      expect(names()).toContain("read_voice_status");
      expect(finished).toBe(false);
      voice.resolve({ supported: true, ready: false, model: "m", prerequisite: null });
      await opening_done;
      expect([root.voice.voice_status.supported, root.settings.idle_minutes, root.sync.sync_status]).toEqual([true, 5, SYNC_OFF]);
    },
  );

  it("keeps the lock screen and the typed password when the vault refuses it", async () => {
    const { root, answers } = opening("unlock", "wrong password");
    answers.unlock_and_load = () => Promise.reject(new Error("主密码错误"));
    await root.session.create_or_unlock();
    expect(root.core.state).toBe("unlock");
    expect(root.core.error).toBe("主密码错误");
    expect(root.core.busy).toBe(false);
  });

  it("switches device unlock on after unlocking when the box asks for it; a failure keeps the vault open and says why", async () => {
    const { root, calls } = fake_root(
      {
        unlock_and_load: async () => ({ snapshot: vault(), text: null }),
        toggle_device_unlock: () => Promise.reject(new Error("系统密钥环无法处理设备解锁凭据")),
        load_vault: async () => vault(),
        read_vault_status: async () => status({ unlocked: true }),
        read_sync_status: async () => SYNC_OFF,
        read_voice_status: async () => ({ supported: true, ready: false, model: "m", prerequisite: null }),
        read_quick_capture_status: async () => ({ enabled: true, shortcuts: [] }),
        warm_model: async () => {},
      },
      DESKTOP_WINDOW,
    );
    root.core.state = "unlock";
    root.session.password = "a long enough password";
    expect(root.settings.remember_device).toBe(true);
    await root.session.create_or_unlock();
    expect(calls.find(([name]) => name === "toggle_device_unlock")?.[1]).toEqual([true]);
    expect(root.core.state).toBe("ready");
    expect(root.settings.device_unlock_on).toBe(false);
    expect(root.core.error).toBe("系统密钥环无法处理设备解锁凭据");
  });

  it("on the Linux desktop starts the box unticked: a new vault is opened without asking a keyring", async () => {
    const { root, names } = fake_root(
      {
        create_vault_and_load: async () => ({ snapshot: vault(), text: null }),
        toggle_device_unlock: () => Promise.reject(new Error("系统密钥环无法处理设备解锁凭据，请使用主密码")),
        load_vault: async () => vault(),
        read_vault_status: async () => status({ exists: false }),
        read_sync_status: async () => SYNC_OFF,
        read_voice_status: async () => ({ supported: true, ready: false, model: "m", prerequisite: null }),
        read_quick_capture_status: async () => ({ enabled: true, shortcuts: [] }),
        warm_model: async () => {},
        has_web_access: async () => true,
      },
      { ...DESKTOP_WINDOW, is_linux: true },
    );
    expect(root.settings.remember_device).toBe(false);
    await root.session.start();
    expect([root.core.state, root.settings.remember_device]).toEqual(["create", false]);
    root.session.password = "a long enough password";
    root.session.password_again = "a long enough password";
    await root.session.create_or_unlock();
    expect([root.core.state, root.core.error]).toEqual(["ready", ""]);
    expect(names()).not.toContain("toggle_device_unlock");
  });

  it("after switching on failed, leaves the box unticked for the session: the next unlock neither tries nor fails again", async () => {
    const { root, names, answers } = fake_root(
      {
        unlock_and_load: async () => ({ snapshot: vault(), text: null }),
        toggle_device_unlock: () => Promise.reject(new Error("系统密钥环无法处理设备解锁凭据，请使用主密码")),
        read_vault_status: async () => status({ unlocked: true }),
        read_sync_status: async () => SYNC_OFF,
        read_voice_status: async () => ({ supported: true, ready: false, model: "m", prerequisite: null }),
        read_quick_capture_status: async () => ({ enabled: true, shortcuts: [] }),
        warm_model: async () => {},
        lock_now: async () => {},
        cancel_voice_transcription: async () => {},
        has_web_access: async () => true,
      },
      DESKTOP_WINDOW,
    );
    root.core.state = "unlock";
    root.session.password = "a long enough password";
    await root.session.create_or_unlock();
    expect(root.core.error).toBe("系统密钥环无法处理设备解锁凭据，请使用主密码");
    expect(root.settings.remember_device).toBe(false);

    await root.session.lock_vault_now();
    answers.read_vault_status = async () => status();
    await root.session.start();
    expect([root.core.state, root.settings.remember_device]).toEqual(["unlock", false]);
    answers.read_vault_status = async () => status({ unlocked: true });
    root.session.password = "a long enough password";
    await root.session.create_or_unlock();
    expect(root.core.state).toBe("ready");
    expect(root.core.error).toBe("");
    expect(names().filter((name) => name === "toggle_device_unlock")).toHaveLength(1);
  });
});

describe("device unlock across openings", () => {
  const LINUX_WINDOW = { ...DESKTOP_WINDOW, is_linux: true };

  /**
   * Starts the page on a locked vault with device unlock as given: with it
   * on, start-up unlocks with the device and the vault is locked again; then
   * the box is set when the user sets it, and the vault is unlocked with the
   * password. Answers the device-unlock switches asked for on the way.
   */
  async function open_twice(modes: typeof DESKTOP_WINDOW, device_on: boolean, box: boolean | null) {
    let enabled = device_on;
    let open = false;
    const opened = async () => {
      open = true;
      return { snapshot: vault(), text: null };
    };
    const { root, calls } = fake_root(
      {
        has_web_access: async () => true,
        read_vault_status: async () => status({ unlocked: open, deviceUnlockEnabled: enabled }),
        unlock_with_device: opened,
        unlock_and_load: opened,
        toggle_device_unlock: async (on: boolean) => {
          enabled = on;
        },
        lock_now: async () => {
          open = false;
        },
        cancel_voice_transcription: async () => {},
        read_sync_status: async () => SYNC_OFF,
        read_voice_status: async () => ({ supported: true, ready: false, model: "m", prerequisite: null }),
        read_quick_capture_status: async () => ({ enabled: true, shortcuts: [] }),
        warm_model: async () => {},
      },
      modes,
    );
    await root.session.start();
    expect(root.core.state).toBe(device_on ? "ready" : "unlock");
    if (device_on) await root.session.lock_vault_now();
    expect(root.settings.remember_device).toBe(modes.is_linux ? device_on : true);
    if (box !== null) root.settings.remember_device = box;
    root.session.password = "a long enough password";
    await root.session.create_or_unlock();
    expect([root.core.state, root.core.error]).toEqual(["ready", ""]);
    const toggles = calls.filter(([name]) => name === "toggle_device_unlock").map(([, args]) => args);
    return { toggles, device_unlock_on: root.settings.device_unlock_on };
  }

  it.each([
    { on: "Linux", modes: LINUX_WINDOW, device_on: true, box: null, toggles: [], after: true },
    { on: "Linux", modes: LINUX_WINDOW, device_on: false, box: null, toggles: [], after: false },
    { on: "Linux", modes: LINUX_WINDOW, device_on: false, box: true, toggles: [[true]], after: true },
    { on: "Linux", modes: LINUX_WINDOW, device_on: true, box: false, toggles: [[false]], after: false },
    { on: "Windows", modes: DESKTOP_WINDOW, device_on: true, box: null, toggles: [], after: true },
    { on: "Windows", modes: DESKTOP_WINDOW, device_on: false, box: null, toggles: [[true]], after: true },
    { on: "Windows", modes: DESKTOP_WINDOW, device_on: false, box: false, toggles: [], after: false },
    { on: "Windows", modes: DESKTOP_WINDOW, device_on: true, box: false, toggles: [[false]], after: false },
  ])(
    "on $on with device unlock on: $device_on and the box set by the user to $box switches it $toggles and leaves it $after",
    async ({ modes, device_on, box, toggles, after }) => {
      expect(await open_twice(modes, device_on, box)).toEqual({ toggles, device_unlock_on: after });
    },
  );
});

describe("locking", () => {
  it("forgets the working copy and everything each feature had open", async () => {
    const { root } = fake_root({ lock_now: async () => {}, cancel_voice_transcription: async () => {} });
    const { core, capture: inbox, navigation, memory, settings, sync, files, session, voice } = root;
    core.state = "ready";
    core.snapshot = vault({ revision: 9, captures: [capture("c1", "晚餐45")] });
    core.ai_settings = { ...core.ai_settings, model: "mine" };
    expect(DEFAULT_AI_SETTINGS.model).not.toBe("mine");
    core.busy = true;
    core.error = "old";
    inbox.capture_text = "draft";
    inbox.quick_capture_open = true;
    navigation.selected_entity = "e1";
    navigation.selected_proposal = "p1";
    navigation.editor_open = true;
    memory.search_text = "日本";
    memory.memory_filter = "账户";
    settings.ai_edit = { ...settings.ai_edit, model: "edited" };
    settings.model_check = "模型可用";
    sync.sync_error = "failed";
    sync.next_auto_connect = Date.now() + 1_000_000;
    files.import_preview = { text: "{}", summary: "1 个实体" };
    session.password = "secret";
    voice.recording = true;
    const generation = core.generation;

    await session.lock_vault_now();

    expect(core.state).toBe("unlock");
    expect(core.generation).toBeGreaterThan(generation);
    expect(core.snapshot).toEqual({ revision: 0, entities: [], relations: [], events: [] });
    expect([core.busy, core.error, core.ai_settings.model]).toEqual([false, "", DEFAULT_AI_SETTINGS.model]);
    expect([inbox.capture_text, inbox.quick_capture_open]).toEqual(["", false]);
    expect([navigation.selected_entity, navigation.selected_proposal, navigation.editor_open]).toEqual([null, null, false]);
    expect([memory.search_text, memory.memory_filter]).toEqual(["", ""]);
    expect([settings.ai_edit.model, settings.model_check]).toEqual([DEFAULT_AI_SETTINGS.model, ""]);
    expect([sync.sync_error, sync.next_auto_connect]).toEqual(["", 0]);
    expect(files.import_preview).toBeNull();
    expect(session.password).toBe("");
    expect(voice.recording).toBe(false);
  });

  it("stays open and shows the failure when the application refuses to lock", async () => {
    const { root } = fake_root({ lock_now: () => Promise.reject(new Error("无法锁定")) });
    root.core.state = "ready";
    root.capture.capture_text = "draft";
    await root.session.lock_vault_now();
    expect(root.core.state).toBe("ready");
    expect(root.core.error).toBe("无法锁定");
    expect(root.capture.capture_text).toBe("draft");
  });
});

describe("the poll", () => {
  beforeEach(() => vi.spyOn(document, "hidden", "get").mockReturnValue(false));
  afterEach(() => vi.restoreAllMocks());

  function polling(loaded = vault({ revision: 5 })) {
    const fake = fake_root({
      read_vault_status: async () => status({ unlocked: true, idleMinutes: 15 }),
      read_sync_status: async () => SYNC_OFF,
      load_vault_unless_unchanged: async () => ({ snapshot: loaded, text: null }),
      cancel_voice_transcription: async () => {},
    });
    fake.root.core.state = "ready";
    fake.root.core.snapshot = vault({ revision: 4 });
    return fake;
  }

  // The application's answers as text: the vault's JSON in its envelope.
  const reply_text = (snapshot: ReturnType<typeof vault>) => JSON.stringify({ data: snapshot, ok: true });

  it("shows model settings another entry changed in an untouched form", async () => {
    const mine = { kind: "ollama" as const, baseUrl: "http://localhost:11434", model: "qwen", apiKey: "", responseFormat: "json_object" as const };
    const theirs = { ...mine, model: "llama" };
    const { root } = polling(vault({ revision: 5, aiConfig: theirs }));
    root.core.snapshot = vault({ revision: 4, aiConfig: mine });
    root.settings.use_ai_settings({ ...mine });
    await root.session.poll();
    expect([root.settings.ai_edit.model, root.core.ai_settings.model]).toEqual(["llama", "llama"]);
  });

  it("leaves a vault unread that answers the same text as the last poll, and reads one that changed", async () => {
    const { root, answers, calls } = polling();
    const texts = [reply_text(vault({ revision: 5 })), reply_text(vault({ revision: 5 })), reply_text(vault({ revision: 6 }))];
    const vaults = new Map(texts.map((text) => [text, JSON.parse(text).data]));
    answers.load_vault_unless_unchanged = async (unchanged) => {
      const text = texts.shift()!;
      return text === unchanged ? null : { snapshot: vaults.get(text), text };
    };
    await root.session.poll();
    expect(root.core.snapshot.revision).toBe(5);
    await root.session.poll();
    await root.session.poll();
    expect(root.core.snapshot.revision).toBe(6);
    const given = calls.filter(([name]) => name === "load_vault_unless_unchanged").map(([, args]) => args[0]);
    expect(given).toEqual([null, reply_text(vault({ revision: 5 })), reply_text(vault({ revision: 5 }))]);
  });

  it("compares the first poll after an unlock with the text the unlock loaded", async () => {
    const { root, answers, calls } = polling();
    const text = reply_text(vault({ revision: 5 }));
    answers.unlock_and_load = async () => ({ snapshot: vault({ revision: 5 }), text });
    answers.warm_model = async () => {};
    answers.read_voice_status = async () => ({ supported: false, ready: false, model: "m", prerequisite: null });
    answers.load_vault_unless_unchanged = async (unchanged) => (unchanged === text ? null : { snapshot: vault({ revision: 6 }), text: "changed" });
    root.core.state = "unlock";
    root.session.password = "a long enough password";
    await root.session.create_or_unlock();
    await root.session.poll();
    const given = calls.filter(([name]) => name === "load_vault_unless_unchanged").map(([, args]) => args[0]);
    expect(given).toEqual([text]);
    expect(root.core.snapshot.revision).toBe(5);
  });

  it("compares nothing after a lock", async () => {
    const { root, answers, calls } = polling();
    const text = reply_text(vault({ revision: 5 }));
    answers.load_vault_unless_unchanged = async (unchanged) => (unchanged === text ? null : { snapshot: vault({ revision: 5 }), text });
    root.core.busy = false;
    await root.session.poll();
    root.core.reset_after_lock();
    root.core.state = "ready";
    root.core.snapshot = vault({ revision: 4 });
    await root.session.poll();
    expect(root.core.snapshot.revision).toBe(5);
    const given = calls.filter(([name]) => name === "load_vault_unless_unchanged").map(([, args]) => args[0]);
    expect(given).toEqual([null, null]);
  });

  it("takes a newer vault and the idle lock from the application", async () => {
    const { root } = polling();
    await root.session.poll();
    expect(root.core.snapshot.revision).toBe(5);
    expect(root.settings.idle_minutes).toBe(15);
  });

  it("returns to the lock screen and forgets the working copy when the vault was locked meanwhile", async () => {
    const { root, answers, names } = polling();
    answers.read_vault_status = async () => status({ unlocked: false });
    root.capture.capture_text = "draft";
    await root.session.poll();
    expect(root.core.state).toBe("unlock");
    expect(root.core.snapshot.revision).toBe(0);
    expect(root.capture.capture_text).toBe("");
    expect(names()).toEqual(["read_vault_status"]);
  });

  it("never overwrites a snapshot the user changed while it ran", async () => {
    const reply = held<ReturnType<typeof vault>>();
    const { root, answers, names } = polling();
    answers.load_vault_unless_unchanged = async () => ({ snapshot: await reply.promise, text: "revision 7" });
    const running = root.session.poll();
    await vi.waitFor(() => expect(names()).toContain("load_vault_unless_unchanged"));
    root.core.snapshot = vault({ revision: 6 });
    reply.resolve(vault({ revision: 7 }));
    await running;
    expect(root.core.snapshot.revision).toBe(6);
    // The working copy is not the vault it read, so the next poll must read again.
    answers.load_vault_unless_unchanged = async (unchanged) => (unchanged === "revision 7" ? null : { snapshot: vault({ revision: 7 }), text: "revision 7" });
    await root.session.poll();
    expect(root.core.snapshot.revision).toBe(7);
  });

  it.each([
    ["while busy", (root: ReturnType<typeof polling>["root"]) => (root.core.busy = true)],
    ["on the lock screen", (root: ReturnType<typeof polling>["root"]) => (root.core.state = "unlock")],
  ])("is skipped %s", async (_, arrange) => {
    const { root, calls } = polling();
    arrange(root);
    await root.session.poll();
    expect(calls).toEqual([]);
  });

  it("is skipped in the browser preview", async () => {
    const { root, calls } = fake_root({}, PREVIEW);
    root.core.state = "ready";
    await root.session.poll();
    expect(calls).toEqual([]);
  });

  it("runs one at a time", async () => {
    const reply = held<VaultStatus>();
    const { root, answers, names } = polling();
    answers.read_vault_status = () => reply.promise;
    const first = root.session.poll();
    await root.session.poll();
    reply.resolve(status({ unlocked: true }));
    await first;
    expect(names().filter((name) => name === "read_vault_status")).toHaveLength(1);
  });
});
