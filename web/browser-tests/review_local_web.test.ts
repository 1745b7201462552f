// The review card and the entity editor on the real back end in local web
// mode: finance entries refused until reviewed, a staged removal with what
// it takes along and its staleness, "重新理解" asking the fake model again,
// the editor's refusals and deletion, and saves that outlive a closed dialog
// but not a lock.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  commands_sent,
  launch_browser,
  open_real_page,
  prepare_sample_vault,
  real_backend_kind,
  sent_args,
  type RealBackend,
  type RealPage,
} from "./harness.ts";

const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

// A fresh real back end with the sample vault; with `replies`, its AI
// settings point at the fake model, which answers with them in order.
async function open_ready(
  options: { clock?: boolean; replies?: string[]; prepare?: (backend: RealBackend) => Promise<void> } = {},
): Promise<RealPage> {
  const opened = await open_real_page(browser, REAL!, {
    clock: options.clock ?? false,
    prepare: async (backend, model) => {
      model.replies = options.replies ?? [];
      await prepare_sample_vault(backend, options.replies ? model : undefined);
      await options.prepare?.(backend);
    },
  });
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  // A step that does not happen fails within the test's time, naming what it waited for.
  opened.page.setDefaultTimeout(15_000);
  return opened;
}

interface Vault {
  revision: number;
  entities: { id: string; name: string; status: string; privacy: string }[];
  relations: { id: string }[];
  events: { id: string; type: string; status: string; dueAt?: string | null }[];
  transactions?: unknown[];
  captures?: { id: string; rawText: string }[];
  proposals?: { captureId: string; status: string; content: { entitiesToCreate?: { name: string }[]; entitiesToDelete?: { id: string }[] } }[];
}

const MODEL_TEXT = "新邮箱 Kumo，用它注册了论坛账号，月费 10，到时提醒我";

function model_reply(forum: string): string {
  return JSON.stringify({
    entitiesToCreate: [
      { ref: "mail", name: "Kumo 邮箱", type: "Email", status: "ACTIVE", attributes: {}, notes: "", evidence: MODEL_TEXT },
      { ref: "forum", name: forum, type: "Account", status: "ACTIVE", attributes: { monthly_fee: 10 }, notes: "", evidence: MODEL_TEXT },
    ],
    entitiesToUpdate: [],
    relationsToCreate: [{ from: "forum", to: "mail", type: "REGISTERED_WITH", note: "", evidence: MODEL_TEXT }],
    eventsToCreate: [],
    uncertainty: [],
  });
}

const pending_proposals = async (backend: RealBackend) =>
  (((await backend.invoke("load_snapshot")) as Vault).proposals ?? []).filter((proposal) => proposal.status === "PENDING");

async function new_record(page: Page): Promise<void> {
  await page.getByRole("button", { name: "首页", exact: true }).click();
  await page.getByRole("button", { name: "＋ 手动记录" }).click();
  await page.getByRole("dialog").getByRole("heading", { name: "新建记录" }).waitFor();
}

// Relates 论坛账号 to another record and stages, for a capture of `text`,
// the removal of 论坛账号 with `text` as its consent.
async function stage_site_removal(backend: RealBackend, text: string): Promise<void> {
  const vault = (await backend.invoke("load_snapshot")) as Vault;
  const site = vault.entities.find((entity) => entity.name === "论坛账号")!;
  const other = vault.entities.find((entity) => entity.id !== site.id)!;
  vault.relations.push({ id: "r-site", sourceId: site.id, type: "RELATED_TO", targetId: other.id, note: null, privacy: "PRIVATE", createdAt: "2026-11-01T08:00:00.000Z" } as never);
  await backend.invoke("save_snapshot", { snapshot: vault });
  const captured = (await backend.invoke("begin_text_capture", { text, inputType: "text" })) as Vault;
  const capture = captured.captures!.find((item) => item.rawText === text)!;
  const content = {
    entitiesToCreate: [],
    entitiesToUpdate: [],
    relationsToCreate: [],
    eventsToCreate: [],
    uncertainty: [],
    entitiesToDelete: [{ id: site.id, evidence: text }],
  };
  await backend.invoke("stage_proposal", { captureId: capture.id, content, provider: "test" });
}

describe.skipIf(REAL === null)("the review card on the real back end", () => {
  it("lists both entries, refuses a confirm before the tick and books nothing, then books both", async () => {
    const opened = await open_ready();
    try {
      const { page, backend, problems } = opened;
      await page.getByLabel("告诉Tolvane一件事").fill("早饭8块，打车35");
      await page.getByRole("button", { name: "整理预览" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      const entries = page.locator(".finance-entry");
      expect(await entries.count()).toBe(2);
      await entries.first().getByLabel("金额").fill("9");
      await page.locator(".amount-issues").getByText("CNY 9 未在原文中找到").waitFor();
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("alert").filter({ hasText: "请先处理金额或账户待确认项" }).waitFor();
      // The refused confirm reloaded the vault; the card keeps the edit.
      expect(await entries.first().getByLabel("金额").inputValue()).toBe("9");
      expect(((await backend.invoke("load_snapshot")) as Vault).transactions ?? []).toEqual([]);

      await page.getByLabel("我已核对金额、账户和日期").check();
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      await expect.poll(async () => (((await backend.invoke("load_snapshot")) as Vault).transactions ?? []).length).toBe(2);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("shows 随记忆删除 on what a staged removal takes along, and turns stale on a later change seen at focus", async () => {
    const text = "删除论坛账号这条记录";
    const opened = await open_ready({
      prepare: (backend) => stage_site_removal(backend, text),
    });
    try {
      const { page, backend, problems } = opened;
      await page.getByRole("button", { name: /^待确认/ }).first().click();
      await page.getByRole("button", { name: "检查并确认" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      const relation_card = page.getByRole("article", { name: /^－ 删除关联：论坛账号 → / });
      await relation_card.getByText("随记忆删除").waitFor();
      expect(await relation_card.getByRole("button", { name: "取消此项" }).count()).toBe(0);
      expect(await page.locator(".stale-warning").count()).toBe(0);

      const vault = (await backend.invoke("load_snapshot")) as Vault;
      vault.entities.find((entity) => entity.name !== "论坛账号")!.name = "别处改的名字";
      await backend.invoke("save_snapshot", { snapshot: vault });
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.getByText("这份提案之后，记忆库已有变化。请重新理解，查看最新差异。").waitFor();
      expect(await page.getByRole("button", { name: "确认保存" }).isDisabled()).toBe(true);
      expect(await page.getByRole("button", { name: "稍后确认" }).isDisabled()).toBe(true);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("重新理解 on the real back end, with the fake model", () => {
  it("asks the model again and restages the capture: one pending proposal, the new reading", async () => {
    const opened = await open_ready({ replies: [model_reply("Kumo 论坛"), model_reply("Kumo 社区")] });
    try {
      const { page, backend, model, requests, problems } = opened;
      await page.getByLabel("告诉Tolvane一件事").fill(MODEL_TEXT);
      await page.getByRole("button", { name: "整理预览" }).click();
      await page.getByRole("article", { name: "＋ 新增记忆：Kumo 论坛" }).waitFor();
      await page.locator(".card-footer").getByRole("button", { name: "重新理解" }).click();
      await page.getByRole("article", { name: "＋ 新增记忆：Kumo 社区" }).waitFor();
      expect(await page.getByRole("article", { name: "＋ 新增记忆：Kumo 论坛" }).count()).toBe(0);
      expect(model.chats).toHaveLength(2);
      expect(model.chats[1]!.body.messages?.at(-1)?.content).toContain(MODEL_TEXT);
      const sent = commands_sent(requests);
      expect(sent.filter((command) => command === "ai_chat")).toHaveLength(2);
      expect(sent.filter((command) => command === "stage_proposal")).toHaveLength(2);
      const pending = await pending_proposals(backend);
      expect(pending.map((proposal) => proposal.content.entitiesToCreate?.map((entity) => entity.name).sort())).toEqual([["Kumo 社区", "Kumo 邮箱"]]);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("restages a stale removal from the model's new answer, which can then be confirmed", async () => {
    const text = "删除论坛账号这条记录";
    let site_id = "";
    const opened = await open_ready({
      replies: [],
      prepare: async (backend) => {
        await stage_site_removal(backend, text);
        site_id = ((await backend.invoke("load_snapshot")) as Vault).entities.find((entity) => entity.name === "论坛账号")!.id;
      },
    });
    try {
      const { page, backend, model, problems } = opened;
      model.replies = [
        JSON.stringify({ entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [], entitiesToDelete: [{ id: site_id }] }),
      ];
      await page.getByRole("button", { name: /^待确认/ }).first().click();
      await page.getByRole("button", { name: "检查并确认" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      const vault = (await backend.invoke("load_snapshot")) as Vault;
      vault.entities.find((entity) => entity.name !== "论坛账号")!.name = "别处改的名字";
      await backend.invoke("save_snapshot", { snapshot: vault });
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      const stale = page.locator(".stale-warning");
      await stale.waitFor();

      await stale.getByRole("button", { name: "重新理解" }).click();
      await expect.poll(() => page.locator(".stale-warning").count()).toBe(0);
      expect(model.chats).toHaveLength(1);
      expect(model.chats[0]!.body.messages?.at(-1)?.content).toContain(text);
      await page.getByRole("article", { name: /^－ 删除关联：论坛账号 → 别处改的名字/ }).getByText("随记忆删除").waitFor();
      const pending = await pending_proposals(backend);
      expect(pending.map((proposal) => proposal.content.entitiesToDelete?.map((item) => item.id))).toEqual([[site_id]]);

      await page.getByRole("button", { name: "确认保存" }).click();
      await expect
        .poll(async () => ((await backend.invoke("load_snapshot")) as Vault).entities.some((entity) => entity.id === site_id))
        .toBe(false);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("the entity editor on the real back end", () => {
  it("refuses a card without its issuer, connects one, saves dateless reminders by status and 存为待整理", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      await new_record(page);
      const dialog = page.getByRole("dialog");
      await dialog.getByLabel("名称").fill("工资卡");
      await dialog.getByLabel("类型").selectOption({ label: "银行卡" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "请选择银行 / 发卡方" }).waitFor();
      const picker = dialog.getByLabel("银行 / 发卡方", { exact: true });
      await picker.fill("论坛");
      await dialog.getByRole("button", { name: /^论坛账号/ }).click();
      await dialog.getByRole("button", { name: "解除论坛账号关联" }).click();
      await picker.fill("招商银行");
      await picker.press("Enter");
      await dialog.getByRole("button", { name: "解除招商银行关联" }).waitFor();

      await dialog.getByRole("button", { name: "＋ 提醒" }).click();
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByRole("alert").filter({ hasText: "即将到期事件需要明确日期；未知日期请标记 UNKNOWN" }).waitFor();
      await dialog.getByLabel("状态").last().selectOption({ label: "待确认" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
      const vault = (await backend.invoke("load_snapshot")) as Vault;
      expect(vault.entities.map((entity) => entity.name)).toEqual(expect.arrayContaining(["工资卡", "招商银行"]));
      const reminder = vault.events.find((event) => event.type === "REMINDER")!;
      expect([reminder.status, reminder.dueAt ?? null]).toEqual(["UNKNOWN", null]);

      await new_record(page);
      await dialog.getByLabel("名称").fill("待整理的卡");
      await dialog.getByLabel("类型").selectOption({ label: "银行卡" });
      await dialog.getByRole("button", { name: "存为待整理" }).click();
      await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
      const again = (await backend.invoke("load_snapshot")) as Vault;
      expect(again.entities.find((entity) => entity.name === "待整理的卡")?.status).toBe("NEEDS_REVIEW");
    } finally {
      await opened.close();
    }
  });

  it("deletes a record with a secret relation, sending its id in unlinkIds, and the back end accepts it", async () => {
    const opened = await open_ready({
      prepare: async (backend) => {
        const vault = (await backend.invoke("load_snapshot")) as Vault;
        const site = vault.entities.find((entity) => entity.name === "论坛账号")!;
        const now = "2026-11-01T08:00:00.000Z";
        vault.entities.push({ id: "hidden", name: "隐藏", category: "Generic", status: "ACTIVE", privacy: "SECRET", tags: [], fields: [], createdAt: now, updatedAt: now } as never);
        vault.relations.push({ id: "r-hidden", sourceId: site.id, type: "RELATED_TO", targetId: "hidden", note: null, privacy: "SECRET", createdAt: now } as never);
        await backend.invoke("save_snapshot", { snapshot: vault });
      },
    });
    try {
      const { page, backend, requests } = opened;
      page.on("dialog", (dialog) => void dialog.accept());
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByText("论坛账号").first().click();
      await page.getByRole("button", { name: "编辑" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "删除记录" }).click();
      await page.getByRole("status").filter({ hasText: "已删除" }).waitFor();
      const saves = sent_args(requests, "save_snapshot");
      expect(saves.at(-1)?.["unlinkIds"]).toHaveLength(1);
      const vault = (await backend.invoke("load_snapshot")) as Vault;
      expect(vault.entities.some((entity) => entity.name === "论坛账号")).toBe(false);
      expect(vault.relations.some((relation) => relation.id === "r-hidden")).toBe(false);
    } finally {
      await opened.close();
    }
  });

  it("keeps a save held back while the editor closes, so a second save is accepted; a lock meanwhile keeps the page locked", async () => {
    const opened = await open_ready();
    try {
      const { page, backend, origin } = opened;
      // Made before the save is sent: on a loaded machine the route may take
      // the request only after the test has released it.
      let release: () => void = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      let hold = true;
      await page.route(`${origin}/api/invoke`, async (route) => {
        const body = route.request().postDataJSON() as { command: string };
        if (body.command === "save_snapshot" && hold) {
          hold = false;
          await held;
        }
        await route.continue();
      });
      await new_record(page);
      const dialog = page.getByRole("dialog");
      await dialog.getByLabel("名称").fill("第一条");
      await dialog.getByLabel("类型").selectOption({ label: "其他" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByRole("button", { name: "保存中…" }).waitFor();
      await dialog.getByRole("button", { name: "取消" }).click();
      expect(await page.getByRole("dialog").count()).toBe(0);
      // A new record opened before the held save's answer stays open when
      // the answer comes (the home page behind it lists the saved record).
      await new_record(page);
      release();
      await page.locator(".recent").getByText("第一条").waitFor();
      await expect.poll(async () => ((await backend.invoke("load_snapshot")) as Vault).entities.some((entity) => entity.name === "第一条")).toBe(true);
      expect(await dialog.getByRole("heading", { name: "新建记录" }).isVisible()).toBe(true);
      // That dialog holds the vault from before the save: a record is added
      // in one opened since.
      await dialog.getByRole("button", { name: "取消" }).click();

      await new_record(page);
      await dialog.getByLabel("名称").fill("第二条");
      await dialog.getByLabel("类型").selectOption({ label: "其他" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
      expect(await page.getByText("数据已在插件或其他入口更新；请刷新后重试").count()).toBe(0);

      // Held again, and the vault locked from the keyboard meanwhile.
      hold = true;
      await new_record(page);
      await dialog.getByLabel("名称").fill("第三条");
      await dialog.getByLabel("类型").selectOption({ label: "其他" });
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await dialog.getByRole("button", { name: "保存中…" }).waitFor();
      await page.keyboard.press("Control+Shift+L");
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      release();
      await page.waitForTimeout(500);
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      expect(await page.getByRole("heading", { name: "随手记" }).count()).toBe(0);
    } finally {
      await opened.close();
    }
  });
});
