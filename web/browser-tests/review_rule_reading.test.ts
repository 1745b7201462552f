// The review card beside what the rules read, on the real back end: a
// model's reminder is offered the lunch the rules read in the same
// sentence, with its day, booked only when taken, and 确认保存 asks before it
// leaves the offer out; with no model, the rules' booking names the clause
// nobody read; a plain booking shows neither. Money turned from one of the
// vault's accounts to another (从招行转到支付宝) is booked as a transfer.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch_browser, open_real_page, prepare_sample_vault, real_backend_kind, sent_args, type RealBackend } from "./harness.ts";

const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

const LUNCH_AND_REMINDER = "午餐 30，明天提醒我交电费";
const NETFLIX = "Netflix 续费到 2027 年 8 月，月费 15.49 美元";

// The model's reading: the bill and its reminder, unsure of the bill's amount; no booking.
const REMINDER_REPLY = JSON.stringify({
  entitiesToCreate: [{ ref: "bill", name: "电费", type: "Generic", status: "ACTIVE", attributes: {}, notes: "", evidence: "交电费" }],
  entitiesToUpdate: [],
  relationsToCreate: [],
  eventsToCreate: [{ entityRef: "bill", type: "REMINDER", dueAt: "2026-12-18", precision: "day", policy: "REVIEW", note: "", evidence: "明天提醒我交电费" }],
  uncertainty: ["电费金额未知"],
});

interface Stored {
  transactions?: { kind: string; legs: { accountId: string; money: { amount: string; asset: string } }[] }[];
  entities: { id: string; name: string }[];
  events: { entityId: string; type: string }[];
}

const stored = async (backend: RealBackend) => (await backend.invoke("load_snapshot")) as Stored;
const booked = async (backend: RealBackend) =>
  ((await stored(backend)).transactions ?? []).map((transaction) => [transaction.kind, transaction.legs.map((leg) => `${leg.money.asset} ${leg.money.amount}`)]);
const reminders_of = async (backend: RealBackend, name: string) => {
  const vault = await stored(backend);
  const bill = vault.entities.find((entity) => entity.name === name);
  return vault.events.filter((event) => event.entityId === bill?.id).map((event) => event.type);
};

/** The local day `offset` days from today, YYYY-MM-DD, as the page dates a capture of today. */
function local_day(offset = 0): string {
  const now = new Date();
  now.setDate(now.getDate() + offset);
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

// A fresh real back end with the sample vault (and `accounts` in its ledger), its AI settings on the fake model answering `replies`.
async function open_ready(replies: string[], accounts: Record<string, unknown>[] = []) {
  const opened = await open_real_page(browser, REAL!, {
    prepare: async (backend, model) => {
      model.replies = replies;
      await prepare_sample_vault(backend, model);
      if (accounts.length > 0) {
        const snapshot = (await backend.invoke("load_snapshot")) as Record<string, unknown>;
        await backend.invoke("save_snapshot", { snapshot: { ...snapshot, ledgerAccounts: accounts } });
      }
    },
  });
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  opened.page.setDefaultTimeout(15_000);
  return opened;
}

async function capture(page: Page, text: string): Promise<void> {
  await page.getByLabel("告诉Tolvane一件事").fill(text);
  await page.getByRole("button", { name: "整理预览" }).click();
  await page.getByRole("heading", { name: "变更预览" }).waitFor();
}

describe.skipIf(REAL === null)("the rules' booking offered beside a model's reminder, on the real back end", () => {
  it("books CNY 30 and saves the reminder once 加入记账 is pressed and the amounts are ticked", async () => {
    const opened = await open_ready([REMINDER_REPLY]);
    try {
      const { page, backend, model, problems } = opened;
      await capture(page, LUNCH_AND_REMINDER);
      await page.getByRole("article", { name: "＋ 新增记忆：电费", exact: true }).waitFor();
      await page.getByText(`规则还读出 1 笔记账：支出 CNY 30.00 · ${local_day()}`).waitFor();
      expect(model.chats).toHaveLength(1);
      expect(await page.locator(".finance-entry").count()).toBe(0);

      await page.getByRole("button", { name: "加入记账" }).click();
      expect(await page.locator(".finance-entry").getByLabel("金额").inputValue()).toBe("30.00");
      expect(await page.getByRole("button", { name: "加入记账" }).count()).toBe(0);
      expect(await page.locator(".unread-clause").count()).toBe(0);
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("alert").filter({ hasText: "请先处理金额或账户待确认项" }).waitFor();
      expect(await booked(backend)).toEqual([]);

      await page.getByLabel("我已核对金额、账户和日期").check();
      await page.getByRole("button", { name: "确认保存" }).click();
      await expect.poll(() => booked(backend)).toEqual([["SPEND", ["CNY -30.00", "CNY 30.00"]]]);
      expect(await reminders_of(backend, "电费")).toEqual(["REMINDER"]);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it.each([
    { answer: "只保存上面的变更", booked: [] },
    { answer: "加入记账并保存", booked: [["SPEND", ["CNY -30.00", "CNY 30.00"]]] },
  ])("asks at 确认保存 while the offer is not taken; $answer saves the reminder and books $booked", async ({ answer, booked: expected }) => {
    const opened = await open_ready([REMINDER_REPLY]);
    try {
      const { page, backend, problems } = opened;
      await capture(page, LUNCH_AND_REMINDER);
      await page.getByText(`规则还读出 1 笔记账：支出 CNY 30.00 · ${local_day()}`).waitFor();
      await page.getByRole("button", { name: "确认保存" }).click();
      const question = page.getByRole("alert").filter({ hasText: "规则读出的 1 笔记账尚未加入：" });
      await question.getByText(`规则读出的 1 笔记账尚未加入：支出 CNY 30.00 · ${local_day()}`).waitFor();
      expect(await question.getByRole("button").allTextContents()).toEqual(["加入记账并保存", "只保存上面的变更"]);
      expect([await reminders_of(backend, "电费"), await booked(backend)]).toEqual([[], []]);

      await question.getByRole("button", { name: answer }).click();
      if (expected.length > 0) {
        // The model was unsure of the bill: the taken booking waits for the tick, as 加入记账 does.
        await page.getByRole("alert").filter({ hasText: "请先处理金额或账户待确认项" }).waitFor();
        expect(await page.locator(".finance-entry").getByLabel("金额").inputValue()).toBe("30.00");
        await page.getByLabel("我已核对金额、账户和日期").check();
        await page.getByRole("button", { name: "确认保存" }).click();
      }
      await expect.poll(() => reminders_of(backend, "电费")).toEqual(["REMINDER"]);
      expect(await booked(backend)).toEqual(expected);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("shows the offered booking's day and the model's later renewal beside it", async () => {
    const renewal = JSON.stringify({
      entitiesToCreate: [{ ref: "vps", name: "阿里云服务器", type: "Server", status: "ACTIVE", attributes: {}, notes: "", evidence: "阿里云服务器" }],
      entitiesToUpdate: [],
      relationsToCreate: [],
      eventsToCreate: [
        { entityRef: "vps", type: "RENEWAL", dueAt: local_day(6), precision: "day", policy: "MANUAL", note: "", evidence: "下周三续费阿里云服务器" },
      ],
      uncertainty: [],
    });
    const opened = await open_ready([renewal]);
    try {
      const { page, problems } = opened;
      await capture(page, "下周三续费阿里云服务器，299 元");
      const offer = page.locator(".rule-offer");
      await offer.getByText(`规则还读出 1 笔记账：支出 CNY 299.00 · ${local_day()}`).waitFor();
      expect(await offer.getByText(`模型读作 ${local_day(6)} 的计划`).count()).toBe(1);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

const BANKS = [
  { id: "cmb", name: "招行", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
  { id: "alipay", name: "支付宝", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
];

describe.skipIf(REAL === null)("money turned from one account to another, on the real back end", () => {
  it.each(["从招行转到支付宝 500 元", "招行转给支付宝500"])("%s books a transfer from 招行 to 支付宝 with no model call", async (text) => {
    const opened = await open_ready([], BANKS);
    try {
      const { page, backend, model, problems } = opened;
      await capture(page, text);
      const entry = page.locator(".finance-entry");
      expect([await entry.getByLabel("金额").inputValue(), await entry.getByLabel("付款账户").inputValue(), await entry.getByLabel("转入账户").inputValue()]).toEqual([
        "500.00",
        "招行",
        "支付宝",
      ]);
      await page.getByRole("button", { name: "确认保存" }).click();
      await expect.poll(async () => ((await stored(backend)).transactions ?? []).length).toBe(1);
      const [transfer] = (await stored(backend)).transactions ?? [];
      expect([transfer?.kind, transfer?.legs.map((leg) => `${leg.accountId} ${leg.money.amount}`)]).toEqual(["TRANSFER", ["cmb -500.00", "alipay 500.00"]]);
      expect(model.chats).toHaveLength(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("asks which accounts on a vault without them, and books no spend", async () => {
    const opened = await open_ready([]);
    try {
      const { page, backend, model, problems } = opened;
      await model.close();
      await capture(page, "从招行转到支付宝 500 元");
      await page.getByRole("listitem").filter({ hasText: "请明确从哪个账户转到哪个账户" }).waitFor();
      expect(await page.locator(".finance-entry").count()).toBe(0);
      expect(await booked(backend)).toEqual([]);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("previews the transfer from 一句话记账 on the ledger page", async () => {
    const opened = await open_ready([], BANKS);
    try {
      const { page, backend, model, problems } = opened;
      await page.getByRole("button", { name: "账本", exact: true }).first().click();
      await page.getByRole("tab", { name: "流水" }).click();
      await page.getByText("一句话记账").click();
      await page.getByLabel("一句话记账", { exact: true }).fill("从招行转到支付宝 500 元");
      await page.getByRole("button", { name: "预览" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(await page.locator(".finance-entry").getByLabel("转入账户").inputValue()).toBe("支付宝");
      await page.getByRole("button", { name: "确认保存" }).click();
      await expect.poll(async () => ((await stored(backend)).transactions ?? []).map((transaction) => transaction.kind)).toEqual(["TRANSFER"]);
      expect(model.chats).toHaveLength(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("the rules' booking with no model, on the real back end", () => {
  it.each([
    { text: LUNCH_AND_REMINDER, entry: "30.00", line: "未整理：「明天提醒我交电费」需要模型读取；确认只保存上面的记账。" },
    { text: NETFLIX, entry: "15.49", line: "未整理：「Netflix 续费到 2027 年 8 月」需要模型读取；确认只保存上面的记账。" },
  ])("$text: names the clause the model did not read under the booking", async ({ text, entry, line }) => {
    const opened = await open_ready([]);
    try {
      const { page, model, problems } = opened;
      // Nothing listens where the vault's AI settings point any more.
      await model.close();
      await capture(page, text);
      await page.getByRole("alert").filter({ hasText: "原文已保留在待确认区。" }).waitFor();
      expect(await page.locator(".finance-entry").getByLabel("金额").inputValue()).toBe(entry);
      expect(await page.locator(".unread-clause").allTextContents()).toEqual([line]);
      expect(await page.getByRole("button", { name: "加入记账" }).count()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("books 午餐 22.5 with no model call, no offer and no unread clause", async () => {
    const opened = await open_ready([]);
    try {
      const { page, backend, model, requests, problems } = opened;
      await capture(page, "午餐 22.5");
      expect(await page.locator(".finance-entry").getByLabel("金额").inputValue()).toBe("22.50");
      expect([await page.locator(".rule-offer").count(), await page.locator(".unread-clause").count()]).toEqual([0, 0]);
      await page.getByRole("button", { name: "确认保存" }).click();
      await expect.poll(() => booked(backend)).toEqual([["SPEND", ["CNY -22.50", "CNY 22.50"]]]);
      expect([model.chats.length, sent_args(requests, "ai_chat").length]).toEqual([0, 0]);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
