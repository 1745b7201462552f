// The ledger page against the real local web back end: form changes are
// checked, saved as a whole snapshot and read back from the vault; "AI 整理"
// and "查询" reach the fake model through the back end's `ai_chat`.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commands_sent, launch_browser, open_real_page, real_backend_kind, REAL_PASSWORD, sent_args, type RealBackend } from "./harness.ts";
import { spend_reading } from "./fake_model.ts";

const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

type Json = Record<string, unknown>;
const NOW = "2026-01-01T00:00:00.000Z";

function local_day(offset = 0): string {
  const now = new Date();
  now.setDate(now.getDate() + offset);
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

type FieldSpec = [key: string, valueType: string, value: unknown];

function entity(id: string, name: string, category: string, fields: FieldSpec[] = []): Json {
  return {
    id,
    name,
    category,
    status: "ACTIVE",
    privacy: "PRIVATE",
    tags: [],
    fields: fields.map(([key, valueType, value]) => ({ id: `${id}-${key}`, entityId: id, key, valueType, value, privacy: "PRIVATE", searchable: false })),
    createdAt: NOW,
    updatedAt: NOW,
  };
}

/** A fresh vault with a project, a server, a few accounts and one opening balance; `extra` adds entities. */
async function prepare(backend: RealBackend, extra: Json[] = []): Promise<void> {
  await backend.invoke("initialize_vault", { password: REAL_PASSWORD });
  const snapshot = (await backend.invoke("load_snapshot")) as Json;
  await backend.invoke("save_snapshot", {
    snapshot: {
      ...snapshot,
      entities: [entity("proj", "网站项目", "Project"), entity("srv", "云服务器", "Server"), ...extra],
      ledgerAccounts: [
        { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
        { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
        { id: "salary", name: "工资", kind: "INCOME", privacy: "PRIVATE" },
        { id: "old", name: "旧卡", kind: "ASSET", asset: "CNY", privacy: "PRIVATE", archived: true },
        { id: "adjust", name: "期初与调整", kind: "EQUITY", privacy: "PRIVATE" },
      ],
      transactions: [
        {
          id: "t1",
          occurredAt: local_day(-1),
          kind: "OPENING",
          legs: [
            { accountId: "cash", money: { amount: "100.00", asset: "CNY" } },
            { accountId: "adjust", money: { amount: "-100.00", asset: "CNY" } },
          ],
          source: {},
          idempotencyKey: "k1",
          createdAt: NOW,
          privacy: "PRIVATE",
        },
      ],
    },
  });
}

async function vault(backend: RealBackend): Promise<Json & { ledgerAccounts: Json[]; transactions: Json[]; financeRecords?: Json[]; allocationRules?: Json[] }> {
  return (await backend.invoke("load_snapshot")) as never;
}

async function open_tab(page: Page, tab: string): Promise<void> {
  await page.getByRole("button", { name: "账本", exact: true }).first().click();
  await page.getByRole("tab", { name: tab }).click();
}

describe.skipIf(REAL === null)("ledger forms on the real back end", () => {
  it("refuses an INCOME with a reserve and no reserve account, and books a SPEND on a new account", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare(backend) });
    try {
      const { page, backend } = opened;
      await open_tab(page, "账户");
      await page.getByLabel("收入预留 %").fill("10");
      await page.getByRole("form", { name: "账本设置" }).getByRole("button", { name: "保存" }).click();
      await expect.poll(async () => (await vault(backend)).financeRecords?.filter((record) => record.type === "preferences")).toEqual([
        expect.objectContaining({ taxRate: 0.1 }),
      ]);

      await page.getByRole("button", { name: "记一笔" }).click();
      await page.getByRole("button", { name: "收入", exact: true }).click();
      await page.getByLabel("金额").fill("50");
      await page.getByRole("form", { name: "记一笔" }).getByRole("button", { name: "保存" }).click();
      await page.getByRole("alert").filter({ hasText: "请选择独立预留账户" }).waitFor();
      expect((await vault(backend)).transactions).toHaveLength(1);

      await page.getByRole("button", { name: "支出", exact: true }).click();
      await page.getByLabel("付款账户").fill("新钱包");
      await page.getByLabel("备注").fill("午饭");
      await page.getByRole("form", { name: "记一笔" }).getByRole("button", { name: "保存" }).click();
      await expect.poll(async () => (await vault(backend)).transactions.length).toBe(2);
      const stored = await vault(backend);
      const wallet = stored.ledgerAccounts.find((account) => account.name === "新钱包");
      expect(wallet).toMatchObject({ kind: "ASSET", asset: "CNY" });
      const booked = stored.transactions.find((transaction) => transaction.kind === "SPEND");
      expect(booked).toMatchObject({ note: "午饭", legs: [expect.objectContaining({ accountId: wallet?.id }), expect.anything()] });
    } finally {
      await opened.close();
    }
  });

  it("saves an edited archived account unarchived, and reconciles with and without a difference", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare(backend) });
    try {
      const { page, backend } = opened;
      await open_tab(page, "账户");
      await page.locator(".account-row", { hasText: "旧卡" }).getByRole("button").first().click();
      await page.getByLabel("名称").fill("旧卡（已换）");
      await page.getByRole("form", { name: "账户" }).getByRole("button", { name: "保存" }).click();
      await expect.poll(async () => (await vault(backend)).ledgerAccounts.find((account) => account.id === "old")).toEqual({
        id: "old",
        name: "旧卡（已换）",
        kind: "ASSET",
        asset: "CNY",
        privacy: "PRIVATE",
      });

      const questions: string[] = [];
      page.on("dialog", (dialog) => {
        questions.push(dialog.message());
        void dialog.accept();
      });
      const reconcile = async (amount: string, reason = "") => {
        await page.locator(".account-row", { hasText: "现金" }).getByRole("button", { name: "对账" }).click();
        await page.getByLabel(/实际余额/).fill(amount);
        await page.getByLabel("差额原因").fill(reason);
        await page.getByRole("button", { name: "核对并保存" }).click();
      };
      await reconcile("100");
      await expect.poll(async () => (await vault(backend)).financeRecords?.filter((record) => record.type === "reconciliation").length).toBe(1);
      expect(questions).toEqual([]);
      expect((await vault(backend)).transactions).toHaveLength(1);
      await reconcile("90", "零钱丢了");
      await expect.poll(() => questions).toEqual(["差额 CNY -10.00，记为调整？"]);
      await expect.poll(async () => (await vault(backend)).transactions.length).toBe(2);
    } finally {
      await opened.close();
    }
  });

  it("refuses an allocation dated yesterday, saves one dated today, and keeps the second of two budgets", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare(backend) });
    try {
      const { page, backend } = opened;
      await open_tab(page, "项目");
      await page.getByRole("button", { name: "分摊成本" }).click();
      const form = page.getByRole("form", { name: "分摊成本" });
      await form.getByLabel("资源").selectOption("srv");
      await form.getByLabel("分摊项目").selectOption("proj");
      await form.getByLabel("生效日期").fill(local_day(-1));
      await form.getByRole("button", { name: "保存分摊" }).click();
      await page.getByRole("alert").filter({ hasText: "新版本不能改写过去的分摊" }).waitFor();
      await form.getByLabel("生效日期").fill(local_day());
      await form.getByRole("button", { name: "保存分摊" }).click();
      await expect.poll(async () => (await vault(backend)).allocationRules?.length).toBe(1);
      expect((await vault(backend)).allocationRules?.[0]).toMatchObject({ resourceId: "srv", effectiveFrom: local_day(), shares: [{ projectId: "proj", weight: 1 }] });

      await page.getByRole("tab", { name: "回顾" }).click();
      for (const amount of ["100", "80"]) {
        await page.getByRole("button", { name: "设置预算" }).click();
        await page.getByRole("form", { name: "预算" }).getByRole("textbox", { name: /^预算/ }).fill(amount);
        await page.getByRole("form", { name: "预算" }).getByRole("button", { name: "保存" }).click();
        await page.getByRole("form", { name: "预算" }).waitFor({ state: "detached" });
      }
      const budgets = (await vault(backend)).financeRecords?.filter((record) => record.type === "budget");
      expect(budgets).toEqual([expect.objectContaining({ value: { amount: "80.00", asset: "CNY" } })]);
      await page.locator(".budget-row", { hasText: "全部预算" }).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("the ledger's model actions on the real back end", () => {
  it("stages the model's entry with AI 整理, books it in the inbox, and reports it with 查询", async () => {
    const sentence = "餐饮：早餐18，现金";
    const entry_reply = spend_reading({ accountId: "cash", counterId: "food", accountName: "现金", categoryName: "餐饮", occurredAt: local_day(), evidence: sentence });
    const query_reply = JSON.stringify({ from: local_day(-1), to: local_day(), projectId: "", accountId: "", search: "", metric: "all", groupBy: "account" });
    const opened = await open_real_page(browser, REAL!, {
      prepare: async (backend, model) => {
        model.replies = [entry_reply, query_reply];
        await prepare(backend);
        await backend.invoke("save_ai_config", { config: model.ai_config });
      },
    });
    try {
      const { page, backend, model, requests, problems } = opened;
      page.setDefaultTimeout(15_000);
      await open_tab(page, "流水");
      await page.getByText("一句话记账").click();
      await page.getByLabel("一句话记账", { exact: true }).fill(sentence);
      await page.getByRole("button", { name: "AI 整理" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(model.chats).toHaveLength(1);
      expect(model.chats[0]!.body.messages?.at(-1)?.content).toContain(sentence);
      expect(sent_args(requests, "begin_text_capture")).toEqual([{ text: sentence, inputType: "text" }]);
      const [staged] = sent_args(requests, "stage_proposal");
      expect(staged?.["provider"]).toBe("本地账本");
      const stored = await vault(backend);
      expect(((stored["proposals"] ?? []) as Json[]).filter((proposal) => proposal["status"] === "PENDING")).toHaveLength(1);
      expect(stored.transactions).toHaveLength(1);

      // Its amount is in the text and its accounts exist: nothing to tick.
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      await expect.poll(async () => (await vault(backend)).transactions.length).toBe(2);
      const booked = (await vault(backend)).transactions.find((transaction) => transaction["kind"] === "SPEND");
      expect(booked).toMatchObject({
        note: "早餐",
        legs: [
          { accountId: "cash", money: { amount: "-18.00", asset: "CNY" } },
          { accountId: "food", money: { amount: "18.00", asset: "CNY" } },
        ],
      });

      await page.getByRole("tab", { name: "回顾" }).click();
      await page.getByLabel("账本查询").fill("这两天花了多少");
      await page.getByRole("button", { name: "查询" }).click();
      await page.getByText(`${local_day(-1)} — ${local_day()}`).waitFor();
      await page.locator(".report").getByText("支出 CNY 18.00", { exact: true }).waitFor();
      expect(model.chats).toHaveLength(2);
      expect(model.chats[1]!.body.messages?.at(-1)?.content).toContain("这两天花了多少");
      expect(commands_sent(requests).filter((command) => command === "ai_chat")).toHaveLength(2);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("shows the model's refusal of an unknown account as the page's error and stages nothing", async () => {
    const sentence = "早餐18";
    const reply = spend_reading({ accountId: "no-such-account", evidence: sentence });
    const opened = await open_real_page(browser, REAL!, {
      prepare: async (backend, model) => {
        model.replies = [reply];
        await prepare(backend);
        await backend.invoke("save_ai_config", { config: model.ai_config });
      },
    });
    try {
      const { page, requests } = opened;
      await open_tab(page, "流水");
      await page.getByText("一句话记账").click();
      await page.getByLabel("一句话记账", { exact: true }).fill(sentence);
      await page.getByRole("button", { name: "AI 整理" }).click();
      await page.getByRole("alert").filter({ hasText: "模型引用了不存在的账户" }).waitFor();
      expect(sent_args(requests, "begin_text_capture")).toEqual([]);
      expect(sent_args(requests, "stage_proposal")).toEqual([]);
      // The sentence stays for another try.
      expect(await page.getByLabel("一句话记账", { exact: true }).inputValue()).toBe(sentence);
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("ledger conversions, orders and projects on the real back end", () => {
  type Field = { key: string; valueType: string; value: unknown };
  const fields_of = async (backend: RealBackend, id: string) =>
    ((await vault(backend)).entities as Json[] | undefined)?.find((item) => item["id"] === id)?.["fields"] as Field[];

  it("stages a cost text's fee conversion with 预览转换; confirmed, the record holds the fee and the row is gone", async () => {
    const opened = await open_real_page(browser, REAL!, {
      prepare: (backend) => prepare(backend, [entity("vps", "小鸡 VPS", "Server", [["cost", "text", "每年 99 元"]])]),
    });
    try {
      const { page, backend, requests, problems } = opened;
      page.setDefaultTimeout(15_000);
      await open_tab(page, "资源成本");
      const row = page.locator(".report-row", { hasText: "小鸡 VPS · 每年 99 元" });
      await row.getByRole("button", { name: "预览转换" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(sent_args(requests, "begin_text_capture")).toEqual([{ text: "每年 99 元", inputType: "text" }]);
      expect(sent_args(requests, "stage_proposal").map((args) => args["provider"])).toEqual(["本地账本"]);
      // Staged only: the record is unchanged until the confirm.
      expect((await fields_of(backend, "vps")).map((field) => field.key)).toEqual(["cost"]);

      await page.getByRole("button", { name: "确认保存" }).click();
      await expect.poll(async () => (await fields_of(backend, "vps")).find((field) => field.key === "fee")).toMatchObject({
        valueType: "money",
        value: { amount: "99.00", asset: "CNY" },
      });
      expect((await fields_of(backend, "vps")).find((field) => field.key === "billing_period")?.value).toBe("yearly");
      await open_tab(page, "资源成本");
      await page.getByRole("heading", { name: "预期扣费" }).waitFor();
      expect(await page.getByRole("button", { name: "预览转换" }).count()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("收款 opens an INCOME in the quote's currency with the amount due and the order's project; booked, nothing is due", async () => {
    const order = entity("order1", "官网改版订单", "Order", [
      ["quote", "money", { amount: "500.00", asset: "USD" }],
      ["project", "text", "proj"],
    ]);
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare(backend, [order]) });
    try {
      const { page, backend, problems } = opened;
      page.setDefaultTimeout(15_000);
      await open_tab(page, "项目");
      const row = page.locator(".report-row", { hasText: "官网改版订单" });
      await row.getByText("报价 USD 500.00 · 已收 USD 0.00").waitFor();
      await row.getByRole("button", { name: "收款" }).click();
      const form = page.getByRole("form", { name: "记一笔" });
      expect(await form.getByLabel("金额").inputValue()).toBe("500.00");
      expect(await form.getByLabel("币种").inputValue()).toBe("USD");
      expect(await form.getByRole("button", { name: "收入", exact: true }).getAttribute("class")).toContain("active");
      await form.getByLabel("收款账户").fill("美元账户");
      await form.getByRole("button", { name: "保存" }).click();
      await expect.poll(async () => (await vault(backend)).transactions.length).toBe(2);
      const booked = (await vault(backend)).transactions.find((transaction) => transaction["kind"] === "INCOME");
      expect(booked?.["refs"]).toMatchObject({ orderId: "order1" });
      // The income side carries the order's project.
      expect(booked?.["legs"]).toEqual([
        expect.objectContaining({ money: { amount: "500.00", asset: "USD" } }),
        expect.objectContaining({ money: { amount: "-500.00", asset: "USD" }, projectId: "proj" }),
      ]);
      await row.getByText("报价 USD 500.00 · 已收 USD 500.00").waitFor();
      await row.getByText("应收 USD 0.00").waitFor();
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("ticks a project as a business and back: the field is saved each time and its report comes and goes", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare(backend) });
    try {
      const { page, backend, problems } = opened;
      page.setDefaultTimeout(15_000);
      await open_tab(page, "项目");
      await page.getByText("选择经营项目后查看损益。").waitFor();
      await page.getByRole("button", { name: "经营项目" }).click();
      const tick = page.locator(".business-project").getByLabel("网站项目");
      await tick.check();
      await expect.poll(async () => (await fields_of(backend, "proj")).find((field) => field.key === "commercial")).toMatchObject({
        valueType: "boolean",
        value: true,
      });
      await page.locator(".project-report", { hasText: "网站项目" }).waitFor();
      // The save closed the form, as every successful save does.
      await page.getByRole("button", { name: "经营项目" }).click();
      expect(await tick.isChecked()).toBe(true);
      await tick.uncheck();
      await expect.poll(async () => (await fields_of(backend, "proj")).find((field) => field.key === "commercial")?.value).toBe(false);
      // One field, changed in place, never a second one.
      expect((await fields_of(backend, "proj")).filter((field) => field.key === "commercial")).toHaveLength(1);
      await page.getByText("选择经营项目后查看损益。").waitFor();
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
