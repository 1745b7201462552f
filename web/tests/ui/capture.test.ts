// Capture and inbox: storing the draft, parsing a capture (the rule parser
// before the model), the inbox's actions on proposals, and the draft's
// clipboard and microphone inputs.
import { describe, expect, it, vi } from "vitest";
import type { PageProposal } from "../../src/lib/records/proposal_schema.ts";
import { kept_failure_text } from "../../src/lib/ui/capture.svelte.ts";
import { rule_reading } from "../../src/lib/ui/derive.ts";
import type { Snapshot } from "../../src/lib/records/records.ts";
import { creation, entity, proposal as content } from "../proposal/fixtures.ts";
import { capture, DESKTOP_WINDOW, fake_root, held, proposal, vault } from "./fakes.ts";

const TEXT = "我刚注册了一个日本网站";
const stored = vault({ revision: 2, captures: [capture("old", "旧的"), capture("new", TEXT, { timestamp: "2026-12-02T10:00:00.000Z" })] });
const staged = vault({ revision: 3, captures: stored.captures, proposals: [proposal("p-new", "new")] });
const site = content({ entitiesToCreate: [creation("site", "日本网站", "日本网站")] });

function capturing(answers = {}) {
  const fake = fake_root(
    {
      begin_capture: async () => stored,
      load_vault: async () => stored,
      stage_capture_proposal: async () => staged,
      ...answers,
    },
    undefined,
    { parseCapture: vi.fn(async () => site) },
  );
  const { root } = fake;
  root.core.state = "ready";
  root.core.snapshot = vault({ revision: 1, captures: [capture("old", "旧的")] });
  root.core.ai_settings = { ...root.core.ai_settings, model: "qwen-test" };
  root.capture.capture_text = TEXT;
  return fake;
}

describe("submitting the draft", () => {
  it("stores it, parses the new capture with the model and opens its proposal in the inbox", async () => {
    const { root, calls, ai } = capturing();
    await root.capture.submit_capture(true);
    expect(calls[0]).toEqual(["begin_capture", [TEXT, "text"]]);
    expect(ai.parseCapture).toHaveBeenCalledWith(TEXT, stored, expect.any(String));
    const stage = calls.find(([name]) => name === "stage_capture_proposal");
    expect(stage?.[1].slice(0, 1)).toEqual(["new"]);
    expect(stage?.[1][2]).toBe("qwen-test");
    expect(root.capture.capture_text).toBe("");
    expect(root.navigation.current_page).toBe("inbox");
    expect(root.navigation.selected_proposal).toBe("p-new");
    expect([root.core.busy, root.capture.parsing]).toEqual([false, null]);
  });

  it("asks no model for a text the bookkeeping parser reads", async () => {
    const lunch = vault({ revision: 2, captures: [capture("new", "午餐22.5，打车14.7")] });
    const { root, ai, names } = capturing({ begin_capture: async () => lunch, load_vault: async () => lunch });
    root.capture.capture_text = "午餐22.5，打车14.7";
    await root.capture.submit_capture(true);
    expect(ai.parseCapture).not.toHaveBeenCalled();
    expect(names()).toContain("stage_capture_proposal");
  });

  it("only stores the raw text for 先存原文", async () => {
    const { root, names } = capturing();
    await root.capture.submit_capture(false);
    expect(names()).toEqual(["begin_capture"]);
    expect(root.core.notice).toBe("已存入待确认");
    expect(root.core.busy).toBe(false);
    expect(root.navigation.current_page).toBe("inbox");
  });

  it.each([
    ["a blank draft", (root: ReturnType<typeof capturing>["root"]) => (root.capture.capture_text = "  \n")],
    ["while busy", (root: ReturnType<typeof capturing>["root"]) => (root.core.busy = true)],
    ["while recording", (root: ReturnType<typeof capturing>["root"]) => (root.voice.recording = true)],
  ])("does nothing for %s", async (_, arrange) => {
    const { root, calls } = capturing();
    arrange(root);
    await root.capture.submit_capture(true);
    expect(calls).toEqual([]);
  });

  it("keeps the raw text in the inbox and says so when the model fails", async () => {
    const { root, ai } = capturing();
    ai.parseCapture = async () => Promise.reject(new Error("模型没有回应"));
    await root.capture.submit_capture(true);
    expect(root.core.error).toBe("模型没有回应。 原文已保留在待确认区。");
    expect(root.navigation.current_page).toBe("inbox");
    expect([root.core.busy, root.capture.parsing]).toEqual([false, null]);
  });

  // Another entry (the browser beside the window, a sync) may store a capture between two polls.
  const other = capture("other", "别处记下的一句", { timestamp: "2026-12-02T09:00:00.000Z" });
  const mine = capture("mine", TEXT, { timestamp: "2026-12-02T10:00:00.000Z" });
  it.each([
    ["stored before this one", [capture("old", "旧的"), other, mine]],
    ["stored after this one", [capture("old", "旧的"), mine, other]],
    ["with a voice capture of the same words", [capture("old", "旧的"), mine, { ...other, rawText: TEXT, inputType: "voice" }]],
  ])("parses and stages the capture this submission stored, not one %s", async (_, captures) => {
    const both = vault({ revision: 3, captures });
    const { root, ai, calls } = capturing({ begin_capture: async () => both, load_vault: async () => both });
    root.capture.capture_text = `  ${TEXT} `;
    await root.capture.submit_capture(true);
    expect(ai.parseCapture).toHaveBeenCalledWith(TEXT, both, expect.any(String));
    expect(calls.find(([name]) => name === "stage_capture_proposal")?.[1][0]).toBe("mine");
  });

  it.each([
    ["a text for the model loads the vault once, after the model answered", TEXT, ["begin_capture", "load_vault", "stage_capture_proposal"]],
    ["a text the bookkeeping parser reads loads nothing", "午餐22.5，打车14.7", ["begin_capture", "stage_capture_proposal"]],
  ])("parsing a submission uses the stored vault: %s", async (_, text, operations) => {
    const saved = vault({ revision: 2, captures: [capture("old", "旧的"), capture("new", text)] });
    const { root, names } = capturing({ begin_capture: async () => saved, load_vault: async () => saved });
    root.capture.capture_text = text;
    await root.capture.submit_capture(true);
    expect(names()).toEqual(operations);
  });

  it("says so when the stored vault has no new capture", async () => {
    const { root } = capturing({ begin_capture: async () => vault({ revision: 2, captures: [capture("old", "旧的")] }) });
    await root.capture.submit_capture(true);
    expect(root.core.error).toBe("原文保存失败");
    expect(root.core.busy).toBe(false);
  });

  it("drops a parse that a lock overtook: nothing is staged or shown", async () => {
    const model = held<PageProposal>();
    const { root, ai, names, answers } = capturing();
    answers.cancel_voice_transcription = async () => {};
    ai.parseCapture = () => model.promise;
    const submitting = root.capture.submit_capture(true);
    await vi.waitFor(() => expect(root.capture.parsing).toBe("new"));
    root.core.reset_after_lock();
    root.core.state = "unlock";
    model.reject(new Error("Vault 已锁定"));
    await submitting;
    expect(names()).not.toContain("stage_capture_proposal");
    expect(root.core.error).toBe("");
    expect(root.core.snapshot.revision).toBe(0);
  });
});

// A saving command answers the vault as a reload reads it back: every list
// in the order of the rows' storage ids, which each save draws afresh, not
// the order the page sent. The page finds its records by id and orders what
// it lists itself, so each order shows the same.
describe("answers whose lists stand in the order a reload gives", () => {
  const LUNCH = "午餐22.5，打车14.7";
  const earlier = capture("earlier", "更早的一句", { timestamp: "2026-12-01T09:00:00.000Z" });
  const old = capture("old", "旧的", { timestamp: "2026-12-01T10:00:00.000Z" });
  const mine = capture("new", LUNCH, { timestamp: "2026-12-02T10:00:00.000Z" });
  const waiting = proposal("p-old", "old");
  const staged_mine = proposal("p-new", "new");
  it.each([
    ["as the page sent them", [earlier, old, mine], [waiting, staged_mine]],
    ["with the new records first", [mine, earlier, old], [staged_mine, waiting]],
    ["with the new capture between the others", [old, mine, earlier], [waiting, staged_mine]],
    ["reversed", [mine, old, earlier], [staged_mine, waiting]],
  ])("a typed capture stages and opens its own proposal, the answers' lists %s", async (_, captures, proposals) => {
    const saved = vault({ revision: 2, captures });
    const staged_vault = vault({ revision: 3, captures, proposals });
    const { root, calls } = capturing({
      begin_capture: async () => saved,
      load_vault: async () => saved,
      stage_capture_proposal: async () => staged_vault,
    });
    root.core.snapshot = vault({ revision: 1, captures: [earlier, old], proposals: [waiting] });
    root.capture.capture_text = LUNCH;
    await root.capture.submit_capture(true);
    expect(calls.find(([name]) => name === "stage_capture_proposal")?.[1][0]).toBe("new");
    expect(root.navigation.selected_proposal).toBe("p-new");
    expect(root.capture.pending.map((item) => item.id)).toEqual(["new", "old", "earlier"]);
    expect(root.core.error).toBe("");
  });
});

// Which proposal a parse stages: the rules' alone, or the model's, or the
// rules' beside the model's failure. The captures were written on
// 2026-12-02, so "12 月 3 日" is a later day for them whatever today is.
describe("a failed parse's line", () => {
  it.each([
    ["模型提案仍不完整或引用无效，原文已保留，请重试或补充描述", "模型提案仍不完整或引用无效，请重试或补充描述。 原文已保留在待确认区。"],
    ["模型返回 HTTP 500，原文已保留", "模型返回 HTTP 500。 原文已保留在待确认区。"],
    ["模型没有返回有效提案。原文已保留，可以重试。", "模型没有返回有效提案。可以重试。 原文已保留在待确认区。"],
    ["无法连接模型；请在设置中准备模型或检查连接", "无法连接模型；请在设置中准备模型或检查连接。 原文已保留在待确认区。"],
    ["模型请求超时。", "模型请求超时。 原文已保留在待确认区。"],
    ["Failed to fetch", "Failed to fetch。 原文已保留在待确认区。"],
  ])("%j reads %j: the kept text said once, after a full stop", (failure, line) => {
    expect(kept_failure_text(failure)).toBe(line);
  });
});

describe("the rules' reading or the model's", () => {
  const RENEWAL = "下周三续费阿里云服务器 299 元";
  const KUMO = "新邮箱 Kumo，用它注册了论坛账号 Kumo 论坛，月费 10，12 月 15 日提醒我续费";
  const written = { timestamp: "2026-12-02T10:00:00.000Z" };

  function parsing(text: string, model: () => Promise<PageProposal>) {
    const saved = vault({ revision: 2, captures: [capture("new", text, written)] });
    const fake = capturing({ begin_capture: async () => saved, load_vault: async () => saved });
    fake.ai.parseCapture = vi.fn(model);
    fake.root.capture.capture_text = text;
    return fake;
  }
  const staged_content = (calls: [string, unknown[]][]) =>
    calls.find(([name]) => name === "stage_capture_proposal")?.[1][1] as PageProposal | undefined;
  const entries = (proposal: PageProposal | undefined) =>
    (proposal?.financeActions ?? []).filter((action) => action.type === "ledger.add").length;

  it.each([
    ["a renewal planned for next week", RENEWAL],
    ["a renewal up to a later month, read as two amounts before", "Netflix 续费到 2027 年 8 月，之后不续"],
    ["a reminder beside a fee", KUMO],
    ["a renewal on a later day of the capture's own month", "12 月 3 日续费 30 元"],
    ["a doubt the rules leave", "午饭 20 晚饭 30"],
  ])("asks the model for %s and stages its proposal", async (_, text) => {
    const reading = content({ entitiesToCreate: [creation("read", "模型读到的记忆", text)] });
    const { root, ai, calls } = parsing(text, async () => reading);
    await root.capture.submit_capture(true);
    expect(ai.parseCapture).toHaveBeenCalledTimes(1);
    expect(staged_content(calls)?.entitiesToCreate.map((entity) => entity.name)).toEqual(["模型读到的记忆"]);
    expect(entries(staged_content(calls))).toBe(0);
    expect(root.core.error).toBe("");
    expect(root.navigation.selected_proposal).toBe("p-new");
  });

  it("stages the rules' proposal beside the failure when the model fails after they booked something", async () => {
    const { root, calls } = parsing(KUMO, () => Promise.reject(new Error("无法连接模型；请在设置中准备模型或检查连接")));
    await root.capture.submit_capture(true);
    expect(entries(staged_content(calls))).toBe(1);
    expect(root.core.error).toBe("无法连接模型；请在设置中准备模型或检查连接。 原文已保留在待确认区。");
    expect(root.navigation.selected_proposal).toBe("p-new");
    expect(root.navigation.current_page).toBe("inbox");
    expect([root.core.busy, root.capture.parsing]).toEqual([false, null]);
  });

  it("stages nothing for a planned renewal when the model fails: it is not booked as spent today", async () => {
    const { root, names } = parsing(RENEWAL, () => Promise.reject(new Error("无法连接模型；请在设置中准备模型或检查连接")));
    await root.capture.submit_capture(true);
    expect(names()).not.toContain("stage_capture_proposal");
    expect(root.core.error).toBe("无法连接模型；请在设置中准备模型或检查连接。 原文已保留在待确认区。");
    expect(root.navigation.current_page).toBe("inbox");
  });

  it("reads a capture again with the model even where the rules book it, and keeps the card on a failure", async () => {
    const lunch = capture("c1", "午餐 22.5", written);
    const snapshot = vault({ revision: 2, captures: [lunch], proposals: [proposal("p1", "c1")] });
    const { root, ai, names } = fake_root({ load_vault: async () => snapshot }, undefined, {
      parseCapture: vi.fn(() => Promise.reject(new Error("模型返回 HTTP 500，原文已保留"))),
    });
    root.core.state = "ready";
    root.core.snapshot = snapshot;
    root.navigation.current_page = "inbox";
    root.navigation.selected_proposal = "p1";
    await root.capture.reread_capture(lunch);
    expect(ai.parseCapture).toHaveBeenCalledTimes(1);
    expect(names()).toEqual(["load_vault"]);
    expect(root.core.error).toBe("模型返回 HTTP 500。 原文已保留在待确认区。");
    expect([root.navigation.current_page, root.navigation.selected_proposal]).toEqual(["inbox", "p1"]);
    expect([root.core.busy, root.capture.parsing]).toEqual([false, null]);
  });
});

describe("the inbox's actions", () => {
  const person = entity("e1", "Kumo", "Identity");
  const secret = entity("e0", "Hidden", "Identity", { privacy: "SECRET" });
  const open_inbox = (answers = {}, snapshot: Snapshot = vault({ captures: [capture("c1", TEXT)], proposals: [proposal("p1", "c1")] })) => {
    const fake = fake_root(answers);
    fake.root.core.state = "ready";
    fake.root.core.snapshot = snapshot;
    fake.root.navigation.current_page = "inbox";
    fake.root.navigation.selected_proposal = "p1";
    return fake;
  };

  const LUNCH = "午餐22.5";
  it.each([
    ["the first entity that is not SECRET", TEXT, () => site, [secret.id, person.id], "memory", "e1"],
    ["Ledger when it booked money and touched no entity", LUNCH, () => rule_reading({ rawText: LUNCH, timestamp: "2026-12-01T12:00:00.000Z" }, vault()).proposal, [], "ledger", null],
    ["Memory when it touched no entity", TEXT, () => site, [], "memory", null],
  ])("confirming opens %s", async (_, raw_text, build, ids, page, opened) => {
    const edited = build();
    if (!edited) throw new Error("the bookkeeping parser read nothing");
    const confirmed = vault({
      revision: 2,
      entities: [secret, person],
      captures: [capture("c1", raw_text, { status: "CONFIRMED" })],
      proposals: [proposal("p1", "c1", { status: "CONFIRMED", entityIds: ids })],
    });
    const { root } = open_inbox(
      { confirm_pending_proposal: async () => confirmed },
      vault({ captures: [capture("c1", raw_text)], proposals: [proposal("p1", "c1")] }),
    );
    await root.capture.confirm_open_proposal(edited);
    expect(root.core.snapshot).toEqual(confirmed);
    expect(root.navigation.current_page).toBe(page);
    expect(root.navigation.selected_entity).toBe(opened);
    expect(root.navigation.selected_proposal).toBeNull();
  });

  it("hands a proposal its own checks refuse back to the card without asking the application", async () => {
    const { root, calls } = open_inbox();
    await expect(root.capture.confirm_open_proposal(content())).rejects.toThrow("没有识别出可保存的记忆");
    expect(calls).toEqual([]);
  });

  it("reloads the vault and hands a refused confirmation back to the card", async () => {
    const reloaded = vault({ revision: 8 });
    const { root } = open_inbox({
      confirm_pending_proposal: () => Promise.reject(new Error("记忆已变化，请重新解析")),
      load_vault: async () => reloaded,
    });
    await expect(root.capture.confirm_open_proposal(site)).rejects.toThrow("记忆已变化，请重新解析");
    expect(root.core.snapshot).toEqual(reloaded);
    expect(root.core.error).toBe("");
    expect(root.core.busy).toBe(false);
  });

  it("saves for later and dismisses, each with its notice", async () => {
    const { root, calls } = open_inbox({
      revise_pending_proposal: async () => vault({ revision: 2 }),
      dismiss_pending_capture: async () => vault({ revision: 3 }),
    });
    await root.capture.save_for_later(content());
    expect(calls[0]?.[1][0]).toBe("p1");
    expect(root.core.notice).toBe("提案已保存");
    await root.capture.dismiss_capture_now("c1");
    expect(calls[1]).toEqual(["dismiss_pending_capture", ["c1"]]);
    expect(root.core.notice).toBe("已移出待确认");
    expect(root.core.snapshot.revision).toBe(3);
  });

  const undone = (status: string) =>
    vault({ revision: 6, captures: [capture("c1", TEXT)], proposals: [proposal("p1", "c1", { status })] });
  const undoable = vault({
    revision: 5,
    proposals: [proposal("p1", "c1", { status: "CONFIRMED", undo: { appliedRevision: 5 } as never })],
  });

  it.each([
    ["DISMISSED", "ledger", null, "已撤销，账本已生成抵消记录"],
    ["PENDING", "inbox", "p1", "已撤销，提案已回到待确认"],
  ])("undoing a change that comes back %s shows %s", async (status, page, selected, notice) => {
    const { root, calls } = open_inbox({ undo_confirmed_change: async () => undone(status) }, undoable);
    root.navigation.selected_entity = "e1";
    expect(root.capture.undoable?.id).toBe("p1");
    await root.capture.undo_latest();
    expect(calls).toEqual([["undo_confirmed_change", ["p1"]]]);
    expect(root.navigation.current_page).toBe(page);
    expect(root.navigation.selected_proposal).toBe(selected);
    expect(root.navigation.selected_entity).toBeNull();
    expect(root.core.notice).toBe(notice);
  });

  it("stages the ledger page's proposal on a new capture with the provider 本地账本", async () => {
    const { root, calls } = open_inbox({ begin_capture: async () => stored, stage_capture_proposal: async () => staged }, vault());
    root.navigation.current_page = "ledger";
    await root.capture.stage_ledger_proposal(TEXT, content());
    expect(calls.map(([name, args]) => [name, args[0], args[2] ?? args[1]])).toEqual([
      ["begin_capture", TEXT, "text"],
      // Both captures are new to the page; the text staged is TEXT's.
      ["stage_capture_proposal", "new", "本地账本"],
    ]);
    expect(root.navigation.current_page).toBe("inbox");
  });
});

describe("the draft's inputs", () => {
  const ready = (answers = {}) => {
    const fake = fake_root(answers);
    fake.root.core.state = "ready";
    return fake;
  };

  it.each([
    ["a blank draft takes the clipboard as it is", "", "剪贴板", "剪贴板", "clipboard"],
    ["a draft gets the clipboard on a new line", "草稿", "剪贴板", "草稿\n剪贴板", "text"],
  ])("pasting: %s", async (_, draft, clipboard, text, type) => {
    const { root } = ready({ read_clipboard_text: async () => clipboard });
    root.capture.capture_text = draft;
    await root.capture.paste_clipboard();
    expect([root.capture.capture_text, root.capture.capture_input_type]).toEqual([text, type]);
  });

  it("refuses a paste that takes the draft over 10,000 characters, counting the line feed", async () => {
    const { root } = ready({ read_clipboard_text: async () => "x" });
    root.capture.capture_text = "a".repeat(9_999);
    await root.capture.paste_clipboard();
    expect(root.core.error).toBe("草稿加上剪贴板超过 10000 字，请先整理当前记录");
    expect(root.capture.capture_text).toHaveLength(9_999);
  });

  it("opens the quick capture only when ready and idle", () => {
    const { root } = ready();
    root.core.state = "unlock";
    root.capture.open_quick_capture("text");
    expect(root.core.error).toBe("先解锁记忆库，再使用快捷键记录。");
    root.core.state = "ready";
    root.core.busy = true;
    root.capture.open_quick_capture("text");
    expect(root.core.notice).toBe("正在处理当前记录，请稍等。");
    expect(root.capture.quick_capture_open).toBe(false);
    root.core.busy = false;
    root.capture.open_quick_capture("text");
    expect(root.capture.quick_capture_open).toBe(true);
  });

  it("leads the microphone to the voice settings in the window until the voice model is ready", async () => {
    const { root } = fake_root({}, DESKTOP_WINDOW);
    root.core.state = "ready";
    root.capture.quick_capture_open = true;
    await root.capture.toggle_microphone();
    expect(root.capture.quick_capture_open).toBe(false);
    expect(root.navigation.current_page).toBe("settings");
    expect(root.core.notice).toContain("语音输入");
  });

  it("says in the local web page that voice is the window's alone, and stays on the page", async () => {
    const { root, names } = ready();
    root.capture.quick_capture_open = true;
    await root.capture.toggle_microphone();
    expect(root.capture.quick_capture_open).toBe(false);
    expect([root.navigation.current_page, root.core.notice]).toEqual(["home", "语音输入只在桌面窗口中可用。"]);
    expect(names()).toEqual([]);
  });

  it.each([
    ["the Windows window", DESKTOP_WINDOW, "先在「语音输入」中准备本地语音模型，再回首页开口说。Windows 的 Win H 也能直接听写到输入框。"],
    ["the Linux window", { ...DESKTOP_WINDOW, is_linux: true }, "先在「语音输入」中准备本地语音模型，再回首页开口说。"],
  ])("in %s the voice notice names Win H only where Windows offers it", async (_, modes, notice) => {
    const { root } = fake_root({}, modes);
    root.core.state = "ready";
    await root.capture.toggle_microphone();
    expect(root.core.notice).toBe(notice);
  });
});
