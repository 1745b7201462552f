// The review card beside what the rules read, on the real back end: a
// model's reminder is offered the lunch the rules read in the same
// sentence, booked only when taken; with no model, the rules' booking names
// the clause nobody read; a plain booking shows neither.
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
  transactions?: { kind: string; legs: { money: { amount: string; asset: string } }[] }[];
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

// A fresh real back end with the sample vault, its AI settings on the fake model answering `replies`.
async function open_ready(replies: string[]) {
  const opened = await open_real_page(browser, REAL!, {
    prepare: async (backend, model) => {
      model.replies = replies;
      await prepare_sample_vault(backend, model);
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
      await page.getByText("规则还读出 1 笔记账：支出 CNY 30.00").waitFor();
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

  it("saves the reminder alone and books nothing when the offer is not taken", async () => {
    const opened = await open_ready([REMINDER_REPLY]);
    try {
      const { page, backend, problems } = opened;
      await capture(page, LUNCH_AND_REMINDER);
      await page.getByText("规则还读出 1 笔记账：支出 CNY 30.00").waitFor();
      await page.getByRole("button", { name: "确认保存" }).click();
      await expect.poll(() => reminders_of(backend, "电费")).toEqual(["REMINDER"]);
      expect(await booked(backend)).toEqual([]);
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
