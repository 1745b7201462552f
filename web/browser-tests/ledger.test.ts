// The ledger page, the holdings view and the money view against the fake
// back end in local web mode and in the preview: the row window at 100,000
// transactions, an entry before a reconciliation, a reversal staged and
// confirmed, the CSV download, the rate refresh with the page clock, and the
// flow chart's empty state; "AI 整理" and "查询" in the preview through a
// route on its model provider.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { spend_reading } from "./fake_model.ts";
import { RATES_ORIGIN } from "./http_util.ts";
import { ACCESS_TOKEN, launch_browser, open_page } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

type Json = Record<string, unknown>;

function local_today(): string {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

const ACCOUNTS = [
  { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
  { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
  { id: "hidden", name: "私房钱", kind: "ASSET", asset: "CNY", privacy: "SECRET" },
  { id: "opening", name: "期初与调整", kind: "EQUITY", privacy: "PRIVATE" },
];

function spend(index: number, date: string, note: string, account = "cash"): Json {
  return {
    id: `t${index}`,
    occurredAt: date,
    kind: "SPEND",
    legs: [
      { accountId: account, money: { amount: "-1.00", asset: "CNY" } },
      { accountId: "food", money: { amount: "1.00", asset: "CNY" } },
    ],
    note,
    source: {},
    idempotencyKey: `k${index}`,
    createdAt: `${date}T08:00:00.000Z`,
    privacy: "PRIVATE",
  };
}

const PROJECT = {
  id: "project-site",
  name: "网站项目",
  category: "Project",
  status: "ACTIVE",
  privacy: "PRIVATE",
  tags: [],
  fields: [],
  createdAt: "2026-11-01T08:00:00.000Z",
  updatedAt: "2026-11-01T08:00:00.000Z",
};
const with_project = (): Json[] => [...(sample_vault().entities as Json[]), PROJECT];

function vault_with(parts: Json): FakeBackend {
  return FakeBackend.with_vault({ ...sample_vault(), ledgerAccounts: ACCOUNTS, transactions: [], financeRecords: [], allocationRules: [], ...parts });
}

async function open_ledger(page: Page): Promise<void> {
  await page.getByRole("button", { name: "账本", exact: true }).first().click();
  await page.getByRole("heading", { name: "账本" }).waitFor();
}

describe("ledger list", () => {
  it("draws at most 18 rows of 100,000 and shows the oldest at the end", async () => {
    const month = local_today().slice(0, 7);
    const transactions = Array.from({ length: 100_000 }, (_, index) => {
      const entry = spend(index, `${month}-01`, `第${index}笔`);
      entry.createdAt = new Date(Date.UTC(2020, 0, 1) + index * 1000).toISOString();
      return entry;
    });
    const opened = await open_page(browser, "local-web", { backend: vault_with({ transactions }) });
    try {
      const { page, problems } = opened;
      await open_ledger(page);
      await page.locator(".transaction-row").first().waitFor();
      expect(await page.locator(".transaction-row").count()).toBeLessThanOrEqual(18);
      expect(await page.locator(".transaction-row .transaction-title strong").first().textContent()).toBe("第99999笔");
      await page.locator(".ledger-scroll").evaluate((element) => {
        element.scrollTop = element.scrollHeight;
        element.dispatchEvent(new Event("scroll"));
      });
      await expect.poll(() => page.locator(".transaction-row .transaction-title strong").last().textContent()).toBe("第0笔");
      expect(await page.locator(".transaction-row").count()).toBeLessThanOrEqual(18);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("asks before booking ahead of a reconciliation, and saves nothing when declined", async () => {
    const reconciliation = {
      id: "rec1",
      type: "reconciliation",
      accountId: "cash",
      date: local_today(),
      balance: { amount: "0.00", asset: "CNY" },
      createdAt: "2020-01-01T00:00:00.000Z",
    };
    const backend = vault_with({ financeRecords: [reconciliation], transactions: [spend(1, local_today(), "早餐")] });
    const opened = await open_page(browser, "local-web", { backend });
    try {
      const { page } = opened;
      await open_ledger(page);
      await page.getByRole("button", { name: "记一笔" }).click();
      await page.getByLabel("金额").fill("8");
      const questions: string[] = [];
      page.once("dialog", (dialog) => {
        questions.push(dialog.message());
        void dialog.dismiss();
      });
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => questions).toEqual(["这笔记录早于已对账日期，仍然入账？"]);
      expect(backend.calls("save_snapshot")).toHaveLength(0);
      page.once("dialog", (dialog) => void dialog.accept());
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => backend.calls("save_snapshot").length).toBe(1);
      const saved = backend.vault.transactions as Json[];
      expect(saved).toHaveLength(2);
      // The latest spend's accounts were the defaults; the new row is marked backdated.
      expect(saved[1]).toMatchObject({ kind: "SPEND", legs: [{ accountId: "cash" }, { accountId: "food" }] });
      await expect.poll(() => page.locator(".transaction-row small").allTextContents()).toContain("支出 · 现金· 回溯");
    } finally {
      await opened.close();
    }
  });

  it("scrolls the list back to the top on a new search, account filter, project filter or month", async () => {
    const month = local_today().slice(0, 7);
    const previous = month.endsWith("-01") ? `${Number(month.slice(0, 4)) - 1}-12` : `${month.slice(0, 5)}${String(Number(month.slice(5)) - 1).padStart(2, "0")}`;
    // 300 rows in this month (every odd one for the project) and 300 in the one before.
    const rows = (prefix: string, in_month: string) =>
      Array.from({ length: 300 }, (_, index) => {
        const entry = spend(index, `${in_month}-01`, `${prefix}第${index}笔`);
        entry.id = `${in_month}-${index}`;
        entry.idempotencyKey = `k-${in_month}-${index}`;
        entry.createdAt = new Date(Date.UTC(2020, 0, 1) + index * 1000).toISOString();
        if (index % 2 === 1) (entry.legs as Json[])[1]!.projectId = PROJECT.id;
        return entry;
      });
    const transactions = [...rows("上月", previous), ...rows("", month)];
    const opened = await open_page(browser, "local-web", { backend: vault_with({ transactions, entities: with_project() }) });
    try {
      const { page, problems } = opened;
      page.setDefaultTimeout(8_000);
      await open_ledger(page);
      const scroller = page.locator(".ledger-scroll");
      const first_title = () => page.locator(".transaction-row .transaction-title strong").first().textContent();
      const scroll_down = async () => {
        await scroller.evaluate((element) => {
          element.scrollTop = 6_000;
          element.dispatchEvent(new Event("scroll"));
        });
        await expect.poll(first_title, { timeout: 5_000 }).not.toMatch(/第299笔$/);
      };
      const scrolled = () => scroller.evaluate((element) => element.scrollTop);

      await scroll_down();
      await page.getByLabel("搜索流水").fill("笔");
      await expect.poll(scrolled).toBe(0);
      expect(await first_title()).toBe("第299笔");

      await scroll_down();
      await page.getByLabel("账户筛选").selectOption("cash");
      await expect.poll(scrolled).toBe(0);
      expect(await first_title()).toBe("第299笔");

      await scroll_down();
      await page.getByLabel("项目筛选").selectOption(PROJECT.id);
      await expect.poll(scrolled).toBe(0);
      expect(await first_title()).toBe("第299笔");
      expect(await page.locator(".transaction-row .transaction-title strong").nth(1).textContent()).toBe("第297笔");
      await page.getByLabel("项目筛选").selectOption({ index: 0 });

      await scroll_down();
      await page.getByLabel("月份").fill(previous);
      await expect.poll(first_title).toBe("上月第299笔");
      expect(await scrolled()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("takes a month typed key by key only once it is whole, saying 月份无效 until then (preview)", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page, problems } = opened;
      await open_ledger(page);
      await page.getByRole("tab", { name: "回顾" }).click();
      const month = local_today().slice(0, 7);
      const heading = page.locator(".ledger-page h2").first();
      await expect.poll(() => heading.textContent()).toBe(month);
      const field = page.getByLabel("月份");
      expect(await field.getAttribute("placeholder")).toBe("YYYY-MM");
      await field.fill("");
      await field.pressSequentially("2020-0");
      await page.getByText("月份无效").waitFor();
      expect(await heading.textContent()).toBe(month);
      await field.pressSequentially("1");
      await expect.poll(() => heading.textContent()).toBe("2020-01");
      expect(await page.getByText("月份无效").count()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("stages a reversal for the inbox; once confirmed the row shows 已冲正, disabled (preview)", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page, problems } = opened;
      await page.getByLabel("告诉Tolvane一件事").fill("午餐22.5");
      await page.getByRole("button", { name: "整理预览" }).click();
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      await page.locator(".transaction-row").getByRole("button", { name: "冲正" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      await page.getByText("冲正 午餐").first().waitFor();
      await page.getByRole("button", { name: "确认保存" }).click();
      await open_ledger(page);
      await expect.poll(() => page.locator(".transaction-row").count()).toBe(2);
      const original = page.locator(".transaction-row").filter({ hasText: "已冲正" });
      expect(await original.getByRole("button").last().isDisabled()).toBe(true);
      const reversal = page.locator(".transaction-row").filter({ has: page.locator("small", { hasText: /^冲正 · / }) });
      expect(await reversal.getByRole("button", { name: "冲正", exact: true }).isDisabled()).toBe(true);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("exports the shown rows as CSV without a SECRET account's name", async () => {
    const backend = vault_with({
      transactions: [spend(1, local_today(), "=SUM(A1)\t"), spend(2, local_today(), "私事", "hidden")],
    });
    const opened = await open_page(browser, "local-web", { backend });
    try {
      const { page } = opened;
      await open_ledger(page);
      page.once("dialog", (dialog) => void dialog.accept());
      const download = page.waitForEvent("download");
      await page.getByRole("button", { name: "导出 CSV" }).click();
      const file = await download;
      expect(file.suggestedFilename()).toBe(`Varnello-${local_today().slice(0, 7)}.csv`);
      const path = await file.path();
      const { readFileSync } = await import("node:fs");
      const bytes = readFileSync(path);
      expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
      const text = bytes.toString("utf8").slice(1);
      expect(text.split("\r\n")[0]).toBe('"日期","流水ID","类型","账户","金额","币种","项目","资源","订单","备注"');
      expect(text).toContain(`"'=SUM(A1)\t"`);
      expect(text).toContain(`"'-1.00"`);
      expect(text).not.toContain("私房钱");
    } finally {
      await opened.close();
    }
  });
});

describe("holdings", () => {
  it("fetches rates on showing and at 60 s, none while hidden", async () => {
    const opened = await open_page(browser, "local-web", { backend: vault_with({}), clock: true });
    try {
      const { page } = opened;
      let fetches = 0;
      await page.route(`${RATES_ORIGIN}/v2/exchange-rates*`, (route) => {
        fetches += 1;
        void route.fulfill({ contentType: "application/json", body: JSON.stringify({ data: { currency: "USD", rates: { USD: "1", CNY: "7.2", BTC: "0.00001" } } }) });
      });
      await page.clock.pauseAt(new Date(Date.now() + 1000));
      await open_ledger(page);
      await page.getByRole("tab", { name: "投资" }).click();
      await expect.poll(() => fetches).toBe(1);
      await page.locator(".market-quote strong").filter({ hasText: "100000" }).waitFor();
      await page.clock.runFor(60_000);
      await expect.poll(() => fetches).toBe(2);
      await page.evaluate(() => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
      });
      await page.clock.runFor(120_000);
      await page.waitForTimeout(200);
      expect(fetches).toBe(2);
    } finally {
      await opened.close();
    }
  });
});

describe("holdings forms", () => {
  const plan = (id: string, asset: string, extra: Json) => ({
    id,
    type: "plan",
    asset,
    quantity: { amount: "1", asset },
    entry: { amount: "1200.00", asset: "USD" },
    target: { amount: "1500.00", asset: "USD" },
    stop: { amount: "1000.00", asset: "USD" },
    status: "PLANNED",
    cooldownDays: 3,
    review: "",
    date: "2020-01-01",
    ...extra,
  });
  const holdings_backend = () =>
    vault_with({
      ledgerAccounts: [
        { id: "btc", name: "比特币钱包", kind: "ASSET", asset: "BTC", privacy: "PRIVATE" },
        { id: "usd", name: "美元户", kind: "ASSET", asset: "USD", privacy: "PRIVATE" },
        { id: "clearing", name: "交易清算", kind: "EQUITY", privacy: "PRIVATE" },
        { id: "fees", name: "手续费", kind: "EXPENSE", privacy: "PRIVATE" },
      ],
      transactions: [
        {
          id: "open-usd",
          occurredAt: "2020-01-01",
          kind: "OPENING",
          legs: [
            { accountId: "usd", money: { amount: "20000.00", asset: "USD" } },
            { accountId: "clearing", money: { amount: "-20000.00", asset: "USD" } },
          ],
          source: {},
          idempotencyKey: "k-open",
          createdAt: "2020-01-01T00:00:00.000Z",
          privacy: "PRIVATE",
        },
      ],
      financeRecords: [
        plan("cool", "BTC", { cooldownUntil: "2999-01-01" }),
        plan("eth", "ETH", { status: "OPEN" }),
      ],
    });

  async function open_holdings(page: Page): Promise<void> {
    await page.route(`${RATES_ORIGIN}/v2/exchange-rates*`, (route) => void route.fulfill({ status: 503, body: "" }));
    await open_ledger(page);
    await page.getByRole("tab", { name: "投资" }).click();
  }

  it("asks during a cooldown, stages nothing when declined, and stages 0.25 BTC with its raw text", async () => {
    const backend = holdings_backend();
    const opened = await open_page(browser, "local-web", { backend });
    try {
      const { page } = opened;
      await open_holdings(page);
      await page.getByRole("button", { name: "记录交易" }).click();
      await page.getByLabel("数量").fill("0.25");
      await page.getByLabel("成交总额").fill("10000");
      await page.getByLabel("持仓账户").selectOption("btc");
      await page.getByLabel("资金账户").selectOption("usd");
      await page.getByLabel("清算账户").selectOption("clearing");
      await page.getByLabel("手续费分类").selectOption("fees");
      await page.getByLabel("成交日期").fill(local_today());
      const questions: string[] = [];
      page.once("dialog", (dialog) => {
        questions.push(dialog.message());
        void dialog.dismiss();
      });
      await page.getByRole("button", { name: "预览交易" }).click();
      await expect.poll(() => questions).toEqual(["这项资产仍在冷静期，确认记录已发生的买入？"]);
      expect(backend.calls("begin_text_capture")).toHaveLength(0);
      page.once("dialog", (dialog) => void dialog.accept());
      await page.getByRole("button", { name: "预览交易" }).click();
      await expect.poll(() => backend.calls("stage_proposal").length).toBe(1);
      const [capture] = backend.calls("begin_text_capture");
      expect(String(capture?.args.text)).toBe(`${local_today()} 买入 0.25 BTC，成交 10000 USD，手续费 0 USD`);
    } finally {
      await opened.close();
    }
  });

  it("marks an OPEN plan STOPPED when a saved price reaches its stop, and offers 更新汇率 without a rate", async () => {
    const backend = holdings_backend();
    const opened = await open_page(browser, "local-web", { backend });
    try {
      const { page } = opened;
      await open_holdings(page);
      // USD 20,000 in USD needs no rate; in CNY, with no rate fetched or recorded, it cannot be converted.
      await page.locator(".net-worth strong", { hasText: "USD 20000.00" }).waitFor();
      await page.getByLabel("折算").selectOption("CNY");
      await page.getByRole("button", { name: "更新汇率" }).waitFor();
      await page.getByRole("button", { name: "手动录入" }).click();
      await page.getByLabel("1 单位").selectOption("ETH");
      await page.getByLabel("等于").fill("950");
      await page.getByLabel(/^计价币种/).selectOption("USD");
      await page.getByLabel("截至日期").fill(local_today());
      await page.getByRole("button", { name: "保存", exact: true }).click();
      await expect.poll(() => ((backend.vault.financeRecords as Json[]) ?? []).find((record) => record.id === "eth")?.status).toBe("STOPPED");
      await page.locator(".plan", { hasText: "ETH" }).getByText("已触及止损").waitFor();
      await page.locator(".plan", { hasText: "ETH" }).getByRole("button", { name: "去复盘" }).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("money view", () => {
  it("says when the month has no flows in the currency", async () => {
    const opened = await open_page(browser, "preview");
    try {
      const { page } = opened;
      await open_ledger(page);
      await page.getByRole("tab", { name: "回顾" }).click();
      await page.getByText("本月没有 CNY 收支流水").waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("ledger in window mode", () => {
  it("answers 查询 through the model and saves the CSV with save_export_file", async () => {
    const month = local_today().slice(0, 7);
    const income: Json = {
      ...spend(1, `${month}-01`, "工资"),
      kind: "INCOME",
      legs: [
        { accountId: "cash", money: { amount: "100.00", asset: "CNY" } },
        { accountId: "salary", money: { amount: "-100.00", asset: "CNY" } },
      ],
    };
    const backend = vault_with({
      ledgerAccounts: [...ACCOUNTS, { id: "salary", name: "工资收入", kind: "INCOME", privacy: "PRIVATE" }],
      transactions: [income, spend(2, `${month}-02`, "午餐")],
    });
    backend.model_replies = [
      JSON.stringify({ from: `${month}-01`, to: `${month}-28`, projectId: "", accountId: "", search: "", metric: "all", groupBy: "account" }),
    ];
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await open_ledger(page);
      page.once("dialog", (dialog) => void dialog.accept());
      await page.getByRole("button", { name: "导出 CSV" }).click();
      await expect.poll(() => backend.calls("save_export_file").length).toBe(1);
      const [saved] = backend.calls("save_export_file");
      expect(saved?.args.filename).toBe(`Varnello-${month}.csv`);
      expect(String(saved?.args.payload)).toContain('"工资收入"');
      expect(String(saved?.args.payload)).not.toContain("私房钱");

      await page.getByRole("tab", { name: "回顾" }).click();
      await page.getByLabel("账本查询").fill("这个月赚了多少");
      await page.getByRole("button", { name: "查询" }).click();
      await page.getByText(`${month}-01 — ${month}-28`).waitFor();
      await page.locator(".report").getByText("收入 CNY 100.00", { exact: true }).waitFor();
      await page.locator(".report").getByText("支出 CNY 1.00", { exact: true }).waitFor();
      expect(backend.calls("ai_chat")).toHaveLength(1);
    } finally {
      await opened.close();
    }
  });
  it("stages the model's reading of a sentence with AI 整理", async () => {
    const backend = vault_with({});
    backend.model_replies = [
      spend_reading({ accountId: "cash", counterId: "food", accountName: "现金", categoryName: "餐饮", occurredAt: local_today(), evidence: "餐饮：早餐18，现金" }),
    ];
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await open_ledger(page);
      await page.getByText("一句话记账").click();
      await page.getByLabel("一句话记账", { exact: true }).fill("餐饮：早餐18，现金");
      await page.getByRole("button", { name: "AI 整理" }).click();
      await expect.poll(() => backend.calls("stage_proposal").length).toBe(1);
      expect(backend.calls("begin_text_capture")[0]?.args.text).toBe("餐饮：早餐18，现金");
      const content = backend.calls("stage_proposal")[0]?.args.content as { financeActions: { type: string }[] };
      expect(content.financeActions.map((action) => action.type)).toEqual(["ledger.add"]);
      expect(backend.calls("stage_proposal")[0]?.args.provider).toBe("本地账本");
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("the ledger's model actions in the preview", () => {
  it("stages the model's entry with AI 整理, books it, and reports it with 查询, both through the provider", async () => {
    const sentence = "早餐18";
    const replies = [
      spend_reading({ occurredAt: local_today(), evidence: sentence }),
      JSON.stringify({ from: local_today(), to: local_today(), projectId: "", accountId: "", search: "", metric: "expense", groupBy: "day" }),
    ];
    const opened = await open_page(browser, "preview", { bypass_csp: true });
    try {
      const { page, problems } = opened;
      page.setDefaultTimeout(8_000);
      const asked: string[] = [];
      await page.route("http://localhost:11434/api/chat", (route) => {
        const body = route.request().postDataJSON() as { messages: { content: string }[] };
        asked.push(body.messages.at(-1)!.content);
        const content = replies[asked.length - 1] ?? "";
        return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ message: { role: "assistant", content } }) });
      });
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await open_ledger(page);
      await page.getByText("一句话记账").click();
      await page.getByLabel("一句话记账", { exact: true }).fill(sentence);
      await page.getByRole("button", { name: "AI 整理" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      expect(asked).toHaveLength(1);
      expect(asked[0]).toContain(sentence);
      // No account was named: the entry goes to the unassigned account, created with it.
      await page.getByRole("button", { name: "确认保存" }).click();
      await page.getByRole("heading", { name: "账本" }).waitFor();
      await page.locator(".transaction-row", { hasText: "早餐" }).getByText("CNY 18.00").waitFor();

      await page.getByRole("tab", { name: "回顾" }).click();
      await page.getByLabel("账本查询").fill("今天花了多少");
      await page.getByRole("button", { name: "查询" }).click();
      await page.getByText(`${local_today()} — ${local_today()}`).waitFor();
      await page.locator(".report").getByText("支出 CNY 18.00", { exact: true }).waitFor();
      expect(asked).toHaveLength(2);
      expect(asked[1]).toContain("今天花了多少");
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("budgets against the period", () => {
  it("compares a monthly budget with the month's spending, and with the last seven days' when switched", async () => {
    // The page's clock stands on 2026-12-20: the month's early spend lies outside the seven days.
    const booked = (id: string, date: string, amount: string, project?: string): Json => ({
      id,
      occurredAt: date,
      kind: "SPEND",
      legs: [
        { accountId: "cash", money: { amount: `-${amount}`, asset: "CNY" } },
        { accountId: "food", money: { amount, asset: "CNY" }, ...(project ? { projectId: project } : {}) },
      ],
      note: id,
      source: {},
      idempotencyKey: `k-${id}`,
      createdAt: `${date}T08:00:00.000Z`,
      privacy: "PRIVATE",
    });
    const budget = (project: string, amount: string): Json => ({
      id: `budget:2026-12:CNY:${project}`,
      type: "budget",
      month: "2026-12",
      value: { amount, asset: "CNY" },
      ...(project ? { projectId: project } : {}),
    });
    const backend = vault_with({
      transactions: [booked("early", "2026-12-02", "50.00", "project-site"), booked("late", "2026-12-19", "30.00")],
      financeRecords: [budget("", "60.00"), budget("project-site", "40.00")],
      entities: with_project(),
    });
    const opened = await open_page(browser, "local-web", { backend, path: null });
    try {
      const { page, origin, problems } = opened;
      page.setDefaultTimeout(8_000);
      await page.clock.install({ time: new Date(2026, 11, 20, 12, 0, 0) });
      await page.goto(`${origin}/#access=${ACCESS_TOKEN}`);
      await open_ledger(page);
      await page.getByRole("tab", { name: "回顾" }).click();
      const line = (name: string) => page.locator(".budget-row", { hasText: name }).locator(".numeric");
      await page.getByRole("heading", { name: "2026-12" }).waitFor();
      expect(await line("全部预算").textContent()).toBe("CNY 80.00 / CNY 60.00 · 超出 CNY 20.00");
      expect(await line("网站项目预算").textContent()).toBe("CNY 50.00 / CNY 40.00 · 超出 CNY 10.00");

      await page.getByRole("button", { name: "最近七天" }).click();
      await page.getByRole("heading", { name: "最近七天" }).waitFor();
      expect(await line("全部预算").textContent()).toBe("CNY 30.00 / CNY 60.00 · 剩余 CNY 30.00");
      expect(await line("网站项目预算").textContent()).toBe("CNY 0.00 / CNY 40.00 · 剩余 CNY 40.00");
      await page.getByRole("button", { name: "按月" }).click();
      expect(await line("全部预算").textContent()).toBe("CNY 80.00 / CNY 60.00 · 超出 CNY 20.00");
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
