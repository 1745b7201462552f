import { describe, expect, it, vi } from "vitest";
import { create_data_layer, type DataLayer, type DataLayerEnv } from "../../src/lib/data";
import { PreviewStore } from "../../src/lib/preview/preview_store.ts";
import { sample_vault } from "../../src/lib/preview/sample_vault.ts";
import type { Snapshot } from "../../src/lib/records/records.ts";
import { stored_ledger_of } from "../../src/lib/money";
import { create_command_transport, NO_BACKEND_TEXT } from "../../src/lib/transport/commands";
import { creation, proposal, removal, update } from "../proposal/fixtures";

type DataLayerEnvUnless = NonNullable<DataLayerEnv["invoke_command_unless"]>;

// What the data layer takes from the page beyond commands and the clipboard.
const PAGE_STUBS = {
  download_file: () => {},
  has_web_access: () => Promise.resolve(true),
  store_access_token: () => {},
  listen_app_event: () => Promise.resolve(() => Promise.resolve()),
};

function preview(store = new PreviewStore()): { layer: DataLayer; store: PreviewStore } {
  const layer = create_data_layer({
    has_backend: false,
    is_window: false,
    is_windows: false,
    is_android: false,
    invoke_command: () => Promise.reject(new Error(NO_BACKEND_TEXT)),
    read_browser_clipboard: () => Promise.resolve(""),
    store,
    ...PAGE_STUBS,
  });
  return { layer, store };
}

describe("the sample vault", () => {
  it("has the shape the screens expect", () => {
    const sample = sample_vault();
    expect(sample.revision).toBe(1);
    expect(sample.entities).toHaveLength(15);
    expect(sample.relations.map((relation) => relation.id)).toEqual(["rel-1", "rel-2", "rel-3", "rel-4", "rel-5", "rel-6", "rel-7", "rel-8"]);
    expect(sample.events.map((event) => [event.id, event.type, event.policy])).toEqual([
      ["event-1", "RENEWAL", "DO_NOT_RENEW"],
      ["event-2", "REVIEW", "REVIEW"],
      ["event-3", "EXPIRY", "MANUAL"],
    ]);
    const ids = new Set(sample.entities.map((entity) => entity.id));
    for (const relation of sample.relations) {
      expect(ids.has(relation.sourceId) && ids.has(relation.targetId)).toBe(true);
    }
    const counts = new Map<string, number>();
    for (const entity of sample.entities) {
      counts.set(entity.category, (counts.get(entity.category) ?? 0) + 1);
      expect(entity.templateId).toBe(entity.category.toLowerCase());
      expect(entity.createdAt).toBe(entity.updatedAt);
      for (const field of entity.fields) expect(field.id).toBe(`${entity.id}-${field.key}`);
    }
    expect(Object.fromEntries(counts)).toEqual({
      Identity: 3,
      Email: 2,
      "Website Account": 2,
      Domain: 1,
      Server: 1,
      Project: 3,
      SIM: 1,
      Subscription: 1,
      "Payment Card": 1,
    });
    expect(sample.entities.find((entity) => entity.category === "Server")?.name).toBe("Home-01");
    const origin = sample.entities.flatMap((entity) => entity.fields).find((field) => field.key === "origin");
    expect(origin?.valueType).toBe("url");
  });
});

describe("preview twins", () => {
  it("starts unlocked with the sample, and unlocks again with any password", async () => {
    const { layer } = preview();
    expect(await layer.read_vault_status()).toEqual({ exists: true, unlocked: true, entityCount: 15 });
    const before = await layer.load_vault();
    await layer.lock_now();
    expect((await layer.read_vault_status()).unlocked).toBe(false);
    expect((await layer.unlock_and_load("anything")).snapshot).toEqual(before);
  });

  it("throws the sample away when a vault is created", async () => {
    const { layer } = preview();
    expect((await layer.create_vault_and_load("a long password")).snapshot).toEqual({ revision: 0, entities: [], relations: [], events: [] });
  });

  it("saves a copy one revision ahead and refuses a stale snapshot", async () => {
    const { layer, store } = preview();
    const loaded = await layer.load_vault();
    loaded.entities[0]!.name = "renamed";
    const saved = await layer.save_vault(loaded);
    expect(saved.revision).toBe(2);
    saved.entities[0]!.name = "changed through the result";
    expect(store.snapshot.entities[0]?.name).toBe("renamed");
    await expect(layer.save_vault(loaded)).rejects.toThrow("数据已更新，请刷新后重试");
    expect(store.snapshot.revision).toBe(2);
  });

  it("runs the ledger rules on a save, the booked history included", async () => {
    const { layer } = preview();
    const current = await layer.load_vault();
    current.ledgerAccounts = [{ id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" }];
    current.transactions = [
      {
        id: "t1",
        occurredAt: "2025-01-01",
        kind: "ADJUST",
        legs: [
          { accountId: "cash", money: { amount: "1.00", asset: "CNY" } },
          { accountId: "cash", money: { amount: "-1.00", asset: "CNY" } },
        ],
        source: {},
        idempotencyKey: "k1",
        createdAt: "2025-01-01T00:00:00.000Z",
        privacy: "PRIVATE",
      },
    ];
    const saved = await layer.save_vault(current);
    saved.transactions = [];
    await expect(layer.save_vault(saved)).rejects.toThrow("已入账流水不能修改或删除，请冲正");
  });

  it("checks the capture text", async () => {
    const { layer } = preview();
    await expect(layer.begin_capture("   ")).rejects.toThrow("请输入 1–10000 字的记忆");
    await expect(layer.begin_capture("字".repeat(10_001))).rejects.toThrow("请输入 1–10000 字的记忆");
    const snapshot = await layer.begin_capture(` ${"字".repeat(9_998)} `, "clipboard");
    expect(snapshot.captures?.[0]).toMatchObject({ rawText: "字".repeat(9_998), inputType: "clipboard", status: "PENDING" });
    expect(snapshot.captures?.[0]?.id).toMatch(/^capture-/);
    expect(snapshot.revision).toBe(2);
  });

  async function captured(text: string): Promise<{ layer: DataLayer; store: PreviewStore; capture_id: string }> {
    const { layer, store } = preview();
    const snapshot = await layer.begin_capture(text);
    return { layer, store, capture_id: snapshot.captures?.[0]?.id ?? "" };
  }

  it("stages a proposal, dismissing the capture's earlier one", async () => {
    const { layer, capture_id } = await captured("新建 Box");
    const content = proposal({ entitiesToCreate: [creation("box", "Box", "Box")], numbersReviewed: true });
    const first = await layer.stage_capture_proposal(capture_id, content, "model-a");
    const second = await layer.stage_capture_proposal(capture_id, content, "model-b");
    expect(second.proposals?.map((record) => [record.provider, record.status])).toEqual([
      ["model-a", "DISMISSED"],
      ["model-b", "PENDING"],
    ]);
    const staged = second.proposals?.[1];
    expect(staged?.baseRevision).toBe(second.revision);
    expect(staged?.content.numbersReviewed).toBe(false);
    expect(first.revision + 1).toBe(second.revision);
  });

  it.each<[string, (entity: { id: string; updatedAt: string }) => unknown, string]>([
    ["an unknown capture", () => proposal({ uncertainty: ["x"] }), "原文不存在或已处理"],
    ["a stale version", (e) => proposal({ entitiesToUpdate: [update(e.id, "x", "Home-01", { expectedUpdatedAt: "old" })] }), "记忆已变化，请重新解析"],
    ["an unknown target", () => proposal({ entitiesToDelete: [removal("ghost", "Home-01")] }), "记忆已变化，请重新解析"],
    ["a proposal that does not check", () => proposal(), "没有识别出可保存的记忆，请补充名称或信息"],
  ])("refuses to stage %s and changes nothing", async (name, build, message) => {
    const { layer, store, capture_id } = await captured("Home-01 改名");
    const server = store.snapshot.entities.find((entity) => entity.name === "Home-01")!;
    const before = store.copy();
    const id = name === "an unknown capture" ? "capture-x" : capture_id;
    await expect(layer.stage_capture_proposal(id, build(server), "m")).rejects.toThrow(message);
    expect(store.snapshot).toEqual(before);
  });

  it("sets the stored versions of update targets when staging", async () => {
    const { layer, store, capture_id } = await captured("Home-01 改名");
    const server = store.snapshot.entities.find((entity) => entity.name === "Home-01")!;
    const content = proposal({ entitiesToUpdate: [update(server.id, "Home-02", "Home-01", { type: "Server", expectedUpdatedAt: undefined })] });
    const staged = await layer.stage_capture_proposal(capture_id, content, "m");
    expect(staged.proposals?.[0]?.content.entitiesToUpdate[0]?.expectedUpdatedAt).toBe(server.updatedAt);
  });

  it("revises, confirms and undoes in memory, one revision per change", async () => {
    const { layer, capture_id } = await captured("新建 Box，连到 Home-01");
    const first = proposal({ entitiesToCreate: [creation("box", "Box", "Box")] });
    const staged = await layer.stage_capture_proposal(capture_id, first, "m");
    const proposal_id = staged.proposals?.[0]?.id ?? "";

    await expect(
      layer.revise_pending_proposal(proposal_id, proposal({ entitiesToCreate: [creation("box", "Box", "没有这句")] })),
    ).rejects.toThrow("提案缺少原文依据，请重试");
    const revised_content = proposal({ entitiesToCreate: [creation("box", "Box 2", "Box")] });
    const revised = await layer.revise_pending_proposal(proposal_id, revised_content);
    expect(revised.revision).toBe(staged.revision + 1);
    expect(revised.proposals?.[0]?.content.entitiesToCreate[0]?.name).toBe("Box 2");
    expect(revised.proposals?.[0]?.baseRevision).toBe(revised.revision);

    const confirmed = await layer.confirm_pending_proposal(proposal_id, revised_content);
    expect(confirmed.revision).toBe(revised.revision + 1);
    expect(confirmed.entities.some((entity) => entity.name === "Box 2")).toBe(true);
    const again = await layer.confirm_pending_proposal(proposal_id, revised_content);
    expect(again).toEqual(confirmed);
    await expect(layer.revise_pending_proposal(proposal_id, revised_content)).rejects.toThrow("提案不存在或已处理");

    const undone = await layer.undo_confirmed_change(proposal_id);
    expect(undone.revision).toBe(confirmed.revision + 1);
    expect(undone.entities.some((entity) => entity.name === "Box 2")).toBe(false);
    await expect(layer.undo_confirmed_change(proposal_id)).rejects.toThrow("这次变更不能撤销");
  });

  it("dismisses a capture with its pending proposals; an unknown id only raises the revision", async () => {
    const { layer, capture_id } = await captured("新建 Box");
    await layer.stage_capture_proposal(capture_id, proposal({ entitiesToCreate: [creation("box", "Box", "Box")] }), "m");
    const dismissed = await layer.dismiss_pending_capture(capture_id);
    expect(dismissed.captures?.[0]?.status).toBe("DISMISSED");
    expect(dismissed.proposals?.[0]?.status).toBe("DISMISSED");
    const unknown = await layer.dismiss_pending_capture("capture-none");
    expect({ ...unknown, revision: 0 }).toEqual({ ...dismissed, revision: 0 });
    expect(unknown.revision).toBe(dismissed.revision + 1);
  });

  it("stores a copy of the AI settings", async () => {
    const { layer, store } = preview();
    const config = { kind: "local", model: "m" };
    const saved = await layer.save_ai_settings(config);
    config.model = "changed";
    expect(saved.aiConfig).toEqual({ kind: "local", model: "m" });
    expect(store.snapshot.aiConfig).toEqual({ kind: "local", model: "m" });
  });

  it.each<[string, (layer: DataLayer) => Promise<unknown>, string]>([
    ["device unlock switch", (layer) => layer.toggle_device_unlock(true), "设备解锁仅支持桌面版"],
    ["device unlock", (layer) => layer.unlock_with_device(), "设备解锁仅支持桌面版"],
    ["backup", (layer) => layer.export_backup_text(), "浏览器预览模式不支持加密备份"],
    ["restore", (layer) => layer.restore_backup_text("{}", "pw"), "浏览器预览模式不支持恢复备份"],
    ["model download", (layer) => layer.install_model("qwen"), "请在桌面版下载本地模型；浏览器仅提供临时预览"],
  ])("refuses %s with its fixed text", async (_, run, message) => {
    const { layer, store } = preview();
    const before = store.copy();
    await expect(run(layer)).rejects.toThrow(message);
    expect(store.snapshot).toEqual(before);
  });

  it("warms no model, and leaves commands without a twin to the transport's refusal", async () => {
    const { layer } = preview();
    await expect(layer.warm_model({ kind: "local" })).resolves.toBeUndefined();
    const transport = create_command_transport({
      modes: { is_window: false, is_local_web: false, is_selfhost: false },
      bridge: null,
      storage: { getItem: () => null, setItem: () => undefined, removeItem: () => undefined },
      fetch: vi.fn(),
    });
    await expect(transport.invoke_command("sync_status")).rejects.toThrow(NO_BACKEND_TEXT);
  });
});

describe("the poll's load", () => {
  const layer_with = (invoke_command_unless?: DataLayerEnvUnless, has_backend = true) =>
    create_data_layer({
      has_backend,
      is_window: false,
      is_windows: false,
      is_android: false,
      invoke_command: async () => ({ revision: 4, entities: [], relations: [], events: [] }),
      read_browser_clipboard: () => Promise.resolve(""),
      store: new PreviewStore(),
      ...PAGE_STUBS,
      ...(invoke_command_unless ? { invoke_command_unless } : {}),
    });

  it("answers null for a reply that is the text it was given, else the vault and the reply's text", async () => {
    const text = '{"data":{"revision":5},"ok":true}';
    const unless: DataLayerEnvUnless = async (command, _args, unchanged) => {
      expect(command).toBe("load_snapshot");
      return unchanged === text ? { same: true } : { same: false, result: { revision: 5 }, text };
    };
    const layer = layer_with(unless);
    expect(await layer.load_vault_unless_unchanged(null)).toEqual({ snapshot: { revision: 5 }, text });
    expect(await layer.load_vault_unless_unchanged(text)).toBeNull();
  });

  it.each([
    ["a transport without reply texts", layer_with(undefined), 4],
    ["the preview", layer_with(undefined, false), 1],
  ])("always reads the vault through %s, with no text to compare", async (_, layer, revision) => {
    const loaded = await layer.load_vault_unless_unchanged("anything");
    expect([loaded?.snapshot.revision, loaded?.text]).toEqual([revision, null]);
  });
});

describe("with a back end", () => {
  function backed(modes: Partial<{ is_window: boolean; is_windows: boolean; is_android: boolean }> = {}) {
    const calls: [string, unknown][] = [];
    const store = new PreviewStore();
    const layer = create_data_layer({
      has_backend: true,
      is_window: modes.is_window ?? true,
      is_windows: modes.is_windows ?? true,
      is_android: modes.is_android ?? false,
      invoke_command: (command, args = {}) => {
        calls.push([command, args]);
        return Promise.resolve(command === "read_capture_clipboard" ? "  from the app  " : { revision: 9 });
      },
      read_browser_clipboard: () => Promise.resolve("from the browser"),
      store,
      ...PAGE_STUBS,
    });
    return { layer, calls, store };
  }
  const snapshot: Snapshot = { revision: 3, entities: [], relations: [], events: [] };

  it.each<[string, (layer: DataLayer) => Promise<unknown>, [string, unknown][]]>([
    ["status", (l) => l.read_vault_status(), [["vault_status", {}]]],
    ["create", (l) => l.create_vault_and_load("pw"), [["initialize_vault", { password: "pw" }], ["load_snapshot", {}]]],
    ["unlock", (l) => l.unlock_and_load("pw"), [["unlock_vault", { password: "pw" }], ["load_snapshot", {}]]],
    ["device unlock", (l) => l.unlock_with_device(), [["unlock_device", {}], ["load_snapshot", {}]]],
    ["device switch", (l) => l.toggle_device_unlock(false), [["set_device_unlock", { enabled: false }]]],
    ["lock", (l) => l.lock_now(), [["lock_vault", {}]]],
    ["save", (l) => l.save_vault(snapshot), [["save_snapshot", { snapshot, unlinkIds: [] }]]],
    ["save with unlinks", (l) => l.save_vault(snapshot, ["e1"]), [["save_snapshot", { snapshot, unlinkIds: ["e1"] }]]],
    ["backup", (l) => l.export_backup_text(), [["export_backup", {}]]],
    ["restore", (l) => l.restore_backup_text("p", "pw"), [["import_backup", { payload: "p", password: "pw" }]]],
    ["import preview", (l) => l.preview_import("t"), [["preview_tarnu_json", { text: "t" }]]],
    ["import", (l) => l.import_file("t"), [["import_tarnu_json", { text: "t" }]]],
    ["redacted", (l) => l.export_redacted_copy(), [["export_redacted", { maskPrivate: true }]]],
    ["capture", (l) => l.begin_capture("hi"), [["begin_text_capture", { text: "hi", inputType: "text" }]]],
    ["stage", (l) => l.stage_capture_proposal("c", { a: 1 }, "m"), [["stage_proposal", { captureId: "c", content: { a: 1 }, provider: "m" }]]],
    ["revise", (l) => l.revise_pending_proposal("p", { a: 1 }), [["revise_proposal", { proposalId: "p", content: { a: 1 } }]]],
    ["confirm", (l) => l.confirm_pending_proposal("p", { a: 1 }), [["confirm_proposal", { proposalId: "p", content: { a: 1 } }]]],
    ["undo", (l) => l.undo_confirmed_change("p"), [["undo_proposal", { proposalId: "p" }]]],
    ["dismiss", (l) => l.dismiss_pending_capture("c"), [["dismiss_capture", { captureId: "c" }]]],
    ["ai settings", (l) => l.save_ai_settings({ kind: "local" }), [["save_ai_config", { config: { kind: "local" } }]]],
    ["model", (l) => l.install_model("m"), [["prepare_local_model", { model: "m" }]]],
    ["warm a local model", (l) => l.warm_model({ kind: "local" }), [["warm_local_model", { config: { kind: "local" } }]]],
    ["warm another kind", (l) => l.warm_model({ kind: "openai-compatible" }), []],
    ["save a file in the window", (l) => l.save_file("a.json", "{}"), [["save_export_file", { filename: "a.json", payload: "{}" }]]],
    ["open a file in the window", (l) => l.read_import_file(), [["read_import_file", {}]]],
    ["idle lock", (l) => l.set_idle_minutes(15), [["set_idle_minutes", { minutes: 15 }]]],
    ["voice status", (l) => l.read_voice_status(), [["voice_status", {}]]],
    ["voice model", (l) => l.prepare_voice_model(), [["prepare_voice_model", {}]]],
    ["voice cancel", (l) => l.cancel_voice_transcription(), [["cancel_voice_transcription", {}]]],
    ["voice prerequisite", (l) => l.open_voice_prerequisite(), [["open_voice_prerequisite", {}]]],
    ["shortcut status", (l) => l.read_quick_capture_status(), [["quick_capture_status", {}]]],
    ["shortcut switch", (l) => l.set_quick_capture_enabled(false), [["set_quick_capture_enabled", { enabled: false }]]],
    ["sync status", (l) => l.read_sync_status(), [["sync_status", {}]]],
    ["sync run", (l) => l.run_sync(), [["sync_run", {}]]],
    ["server link", (l) => l.connect_cloud_server("s1"), [["sync_cloud_connect", { id: "s1" }]]],
    ["cloud status", (l) => l.read_cloud_status(), [["cloud_status", {}]]],
    ["cloud request", (l) => l.cloud_request("/api/account/servers"), [["cloud_request", { path: "/api/account/servers" }]]],
    ["cloud page", (l) => l.open_cloud_page("/guide"), [["cloud_open", { path: "/guide" }]]],
    ["cloud sign-in", (l) => l.start_cloud_sign_in(), [["cloud_device_start", {}]]],
    ["cloud sign-in poll", (l) => l.poll_cloud_sign_in(), [["cloud_device_poll", {}]]],
  ])("%s is one command call each", async (_, run, expected) => {
    const { layer, calls, store } = backed();
    const before = store.copy();
    await run(layer);
    expect(calls).toEqual(expected);
    expect(store.snapshot).toEqual(before);
  });

  it.each<[string, (layer: DataLayer) => Promise<unknown>]>([
    ["unlock", (l) => l.unlock_and_load("pw").then((opened) => opened.snapshot)],
    ["load", (l) => l.load_vault()],
    ["save", (l) => l.save_vault(snapshot)],
    ["restore", (l) => l.restore_backup_text("p", "pw")],
    ["import", (l) => l.import_file("t")],
    ["capture", (l) => l.begin_capture("hi")],
    ["stage", (l) => l.stage_capture_proposal("c", {}, "m")],
    ["revise", (l) => l.revise_pending_proposal("p", {})],
    ["confirm", (l) => l.confirm_pending_proposal("p", {})],
    ["undo", (l) => l.undo_confirmed_change("p")],
    ["dismiss", (l) => l.dismiss_pending_capture("c")],
    ["ai settings", (l) => l.save_ai_settings({})],
  ])("notes the vault the back end answers to %s as stored, and no preview vault", async (_, run) => {
    const answered = (await run(backed().layer)) as Snapshot;
    expect(stored_ledger_of(answered)).not.toBeNull();
    const previewed = (await run(preview().layer).catch(() => null)) as Snapshot | null;
    if (previewed) expect(stored_ledger_of(previewed)).toBeNull();
  });

  it("notes the poll's and the unlock's texted answers as stored", async () => {
    const layer = create_data_layer({
      has_backend: true,
      is_window: false,
      is_windows: false,
      is_android: false,
      invoke_command: () => Promise.resolve(null),
      invoke_command_unless: async () => ({ same: false, result: { revision: 5, entities: [] }, text: "t" }),
      read_browser_clipboard: () => Promise.resolve(""),
      store: new PreviewStore(),
      ...PAGE_STUBS,
    });
    const polled = await layer.load_vault_unless_unchanged(null);
    const unlocked = await layer.unlock_and_load("pw");
    expect([stored_ledger_of(polled!.snapshot), stored_ledger_of(unlocked.snapshot)]).not.toContain(null);
  });

  it("downloads a saved file outside the window instead of asking the application", async () => {
    const calls: string[] = [];
    const downloads: [string, string][] = [];
    const layer = create_data_layer({
      has_backend: true,
      is_window: false,
      is_windows: false,
      is_android: false,
      invoke_command: (command) => (calls.push(command), Promise.resolve(null)),
      read_browser_clipboard: () => Promise.resolve(""),
      store: new PreviewStore(),
      ...PAGE_STUBS,
      download_file: (filename, payload) => void downloads.push([filename, payload]),
    });
    await layer.save_file("Varnello-2026-12.csv", "a,b");
    expect(downloads).toEqual([["Varnello-2026-12.csv", "a,b"]]);
    expect(calls).toEqual([]);
  });

  it("warms the local model only on the desktop", async () => {
    const { layer, calls } = backed({ is_windows: false });
    await layer.warm_model({ kind: "local" });
    expect(calls).toEqual([]);
  });
});

describe("read_clipboard_text", () => {
  function reading(text: unknown, modes: { has_backend: boolean; is_window: boolean; is_android: boolean }) {
    const invoke = vi.fn((_command: string) => Promise.resolve(text));
    const browser = vi.fn(() => Promise.resolve(text as string));
    const layer = create_data_layer({ ...modes, is_windows: modes.is_window, invoke_command: invoke, read_browser_clipboard: browser, store: new PreviewStore(), ...PAGE_STUBS });
    return { read: () => layer.read_clipboard_text(), invoke, browser };
  }
  const desktop = { has_backend: true, is_window: true, is_android: false };
  const android = { has_backend: true, is_window: true, is_android: true };
  const browser_only = { has_backend: false, is_window: false, is_android: false };

  it("asks the application in the desktop window and the browser elsewhere", async () => {
    const on_desktop = reading("  hello ", desktop);
    expect(await on_desktop.read()).toBe("hello");
    expect(on_desktop.invoke).toHaveBeenCalledWith("read_capture_clipboard");
    expect(on_desktop.browser).not.toHaveBeenCalled();
    for (const modes of [android, browser_only]) {
      const elsewhere = reading("hi", modes);
      expect(await elsewhere.read()).toBe("hi");
      expect(elsewhere.invoke).not.toHaveBeenCalled();
    }
  });

  it.each<[string, unknown, string]>([
    ["blank text", " \n ", "剪贴板里没有文字"],
    ["no text at all", null, "剪贴板里没有文字"],
    ["10,001 characters", "字".repeat(10_001), "剪贴板超过 10000 字，请选取需要的内容"],
    ["10,000 characters", ` ${"字".repeat(10_000)} `, "ok"],
  ])("%s", async (_, text, expected) => {
    const { read } = reading(text, desktop);
    const result = await read().then(
      (value) => (value.length === 10_000 ? "ok" : value),
      (failure: Error) => failure.message,
    );
    expect(result).toBe(expected);
  });

  it.each<[string, () => Promise<string>]>([
    ["Firefox's refusal", () => Promise.reject(new DOMException("Clipboard read operation is not allowed.", "NotAllowedError"))],
    ["Chromium's refusal", () => Promise.reject(new DOMException("Read permission denied.", "NotAllowedError"))],
    ["a browser without a clipboard", () => (undefined as unknown as { readText(): Promise<string> }).readText()],
  ])("answers %s in Chinese, telling to paste with Ctrl V", async (_, refused) => {
    for (const modes of [android, browser_only]) {
      const layer = create_data_layer({ ...modes, is_windows: false, invoke_command: vi.fn(), read_browser_clipboard: refused, store: new PreviewStore(), ...PAGE_STUBS });
      await expect(layer.read_clipboard_text()).rejects.toThrow(/^浏览器未允许读取剪贴板，请在输入框中按 Ctrl V 粘贴$/);
    }
  });

  it("leaves the application's own failure as it is", async () => {
    const invoke = vi.fn(() => Promise.reject(new Error("无法读取剪贴板")));
    const layer = create_data_layer({ ...desktop, is_windows: true, invoke_command: invoke, read_browser_clipboard: vi.fn(), store: new PreviewStore(), ...PAGE_STUBS });
    await expect(layer.read_clipboard_text()).rejects.toThrow("无法读取剪贴板");
  });
});
