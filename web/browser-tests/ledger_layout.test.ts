// The ledger page measured in Chromium: the list's four columns (three, with
// no action, at 650 px and less) with no cell text wrapping, the theme's
// colours on the ledger, holdings and money views, and no sideways scroll of
// the page at 390, 600, 650 and 850 px on any tab or in the entry form, the
// flow chart scrolling inside its own region instead, nor on the other pages.
// Also the review card's amount tick, drawn as the other check boxes are.
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { RATES_ORIGIN } from "./http_util.ts";
import { launch_browser, open_page, RESULTS } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

type Json = Record<string, unknown>;

const MONTH = (() => {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
})();
const DAY = `${MONTH}-17`;

const ACCOUNTS = [
  { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
  { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
  { id: "sales", name: "销售收入", kind: "INCOME", privacy: "PRIVATE" },
];

function transaction(id: string, kind: string, note: string, cash: string, other: string, extra: Json = {}): Json {
  const negated = cash.startsWith("-") ? cash.slice(1) : `-${cash}`;
  return {
    id,
    occurredAt: DAY,
    kind,
    legs: [
      { accountId: "cash", money: { amount: cash, asset: "CNY" } },
      { accountId: other, money: { amount: negated, asset: "CNY" } },
    ],
    note,
    source: {},
    idempotencyKey: `key-${id}`,
    createdAt: `${DAY}T08:00:00.000Z`,
    privacy: "PRIVATE",
    ...extra,
  };
}

// A spend and its reversal (so one row shows 已冲正) and an income, all on the
// 17th, so the flow chart has bands and the list its date cell; a rent dated
// by its month only, whose date cell reads YYYY-MM.
function ledger_vault(): FakeBackend {
  return FakeBackend.with_vault({
    ...sample_vault(),
    ledgerAccounts: ACCOUNTS,
    transactions: [
      transaction("t-lunch", "SPEND", "午餐", "-22.50", "food"),
      transaction("t-reverse", "ADJUST", "冲正 午餐", "22.50", "food", { reversalOf: "t-lunch", createdAt: `${DAY}T09:00:00.000Z` }),
      transaction("t-sale", "INCOME", "设计费", "800.00", "sales", { createdAt: `${DAY}T10:00:00.000Z` }),
      transaction("t-rent", "SPEND", "房租", "-1.00", "food", { occurredAt: `${MONTH}-01`, precision: "month" }),
    ],
    financeRecords: [],
    allocationRules: [],
  });
}

async function open_ledger(page: Page): Promise<void> {
  // The holdings tab asks for rates; the journey answers them itself.
  await page.route(`${RATES_ORIGIN}/v2/exchange-rates*`, (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify({ data: { currency: "USD", rates: { USD: "1", CNY: "7.2", BTC: "0.00001" } } }) }),
  );
  await page.getByRole("button", { name: "账本", exact: true }).first().click();
  await page.getByRole("heading", { name: "账本" }).waitFor();
}

/** The page's width against the viewport's, and the widest element that sticks out to the right. */
function page_width(page: Page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    let widest = "";
    let right = root.clientWidth;
    for (const element of document.querySelectorAll("body *")) {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && box.right > right + 0.5 && !element.closest(".flow")) {
        right = box.right;
        widest = `${element.tagName.toLowerCase()}.${[...element.classList].join(".")}`;
      }
    }
    return { scroll: root.scrollWidth, client: root.clientWidth, widest };
  });
}

/** Lines the element's text takes: distinct tops of its text's boxes. */
const LINES = (element: Element): number => {
  const range = document.createRange();
  range.selectNodeContents(element);
  return new Set([...range.getClientRects()].filter((box) => box.width > 0).map((box) => Math.round(box.top))).size;
};

interface RowCell {
  left: number;
  width: number;
  right: number;
  display: string;
  lines: number;
  text: string;
  overflows: boolean;
}

/** The cells of every list row, as boxes with their text's lines. */
function list_cells(page: Page): Promise<RowCell[][]> {
  return page.evaluate(`(() => {
    const LINES = ${LINES.toString()};
    return [...document.querySelectorAll(".transaction-row")].map((row) => [...row.children].map((cell) => {
      const box = cell.getBoundingClientRect();
      return { left: box.left, width: box.width, right: box.right, display: getComputedStyle(cell).display, lines: LINES(cell), text: cell.textContent.trim(), overflows: cell.scrollWidth > cell.clientWidth };
    }));
  })()`) as Promise<RowCell[][]>;
}

describe("the ledger list's columns", () => {
  it("at full width: 56 px date, a left-aligned title, the amount and a 60 px action, no cell wrapping", async () => {
    const opened = await open_page(browser, "local-web", { backend: ledger_vault(), width: 1280, height: 900 });
    try {
      const { page } = opened;
      await open_ledger(page);
      await expect.poll(() => page.locator(".transaction-row").count()).toBe(4);
      const rows = await list_cells(page);
      await page.screenshot({ path: join(RESULTS, "ledger-list-1280.png") });
      // Newest first: the income, the reversal, the reversed lunch (the 17th shown once, on
      // the first row), then the month's rent.
      expect(rows.map((cells) => cells[3]?.text)).toEqual(["冲正", "冲正", "已冲正", "冲正"]);
      expect(rows.map((cells) => cells[0]?.text)).toEqual([DAY.slice(5), "", "", MONTH]);
      // The title's lines start at the left of its column.
      const starts = await page.locator(".transaction-title").evaluateAll((titles) =>
        titles.map((title) => {
          const left = title.getBoundingClientRect().left + parseFloat(getComputedStyle(title).paddingLeft);
          return [...title.children].map((line) => Math.round(line.getBoundingClientRect().left - left));
        }),
      );
      const shape = rows.map((cells, index) => {
        const [date, title, amount, action] = cells as [RowCell, RowCell, RowCell, RowCell];
        return {
          cells: cells.length,
          date: date.width,
          action: action.width,
          lines: [date.text === "" ? 1 : date.lines, amount.lines, action.lines],
          in_order: title.left >= date.right && amount.left >= title.right && action.left >= amount.right,
          title: starts[index],
        };
      });
      const row = { cells: 4, date: 56, action: 60, lines: [1, 1, 1], in_order: true, title: [0, 0] };
      expect(shape).toEqual([row, row, row, row]);
    } finally {
      await opened.close();
    }
  });

  it.each([600, 650])("at %i px: a 40 px date on one line, no action column", async (width) => {
    const opened = await open_page(browser, "local-web", { backend: ledger_vault(), width, height: 900 });
    try {
      const { page } = opened;
      await open_ledger(page);
      await expect.poll(() => page.locator(".transaction-row").count()).toBe(4);
      const rows = await list_cells(page);
      await page.screenshot({ path: join(RESULTS, `ledger-list-${width}.png`) });
      // YYYY-MM may break after its hyphen in 40 px, but stays inside its cell.
      expect(rows[3]?.[0]).toMatchObject({ text: MONTH, overflows: false });
      for (const cells of rows) {
        const [date, title, amount, action] = cells as [RowCell, RowCell, RowCell, RowCell];
        expect(date.width).toBe(40);
        expect(action.display).toBe("none");
        expect(amount.lines).toBe(1);
        expect(title.left).toBeGreaterThanOrEqual(date.right);
      }
      expect(rows[0]?.[0]).toMatchObject({ text: DAY.slice(5), lines: 1 });
    } finally {
      await opened.close();
    }
  });
});

describe("the ledger's borders", () => {
  it("draws the ledger's, the holdings' and the money view's lines in the theme's border colour, naming no colour the theme lacks", async () => {
    const backend = ledger_vault();
    const opened = await open_page(browser, "local-web", { backend, width: 1280, height: 900 });
    try {
      const { page } = opened;
      await open_ledger(page);
      const theme = await page.evaluate(() => {
        const probe = document.createElement("div");
        probe.style.color = "var(--border)";
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
      });
      expect(theme).toBe("rgb(227, 223, 236)");
      const colours = (selector: string, side: "Bottom" | "Top" = "Bottom") =>
        page.locator(selector).evaluateAll(
          (elements, side) => elements.map((element) => getComputedStyle(element)[`border${side}Color` as "borderTopColor"]),
          side,
        );
      await page.locator(".transaction-row").first().waitFor();
      expect(await colours(".ledger-tabs")).toEqual([theme]);
      expect(new Set(await colours(".transaction-row"))).toEqual(new Set([theme]));

      await page.getByRole("button", { name: "记一笔" }).click();
      expect(await colours(".ledger-form", "Top")).toEqual([theme]);
      await page.getByRole("tab", { name: "资源成本" }).click();
      expect(new Set(await colours(".report-row"))).toEqual(new Set([theme]));
      await page.getByRole("tab", { name: "账户" }).click();
      expect(new Set(await colours(".account-row"))).toEqual(new Set([theme]));

      await page.getByRole("tab", { name: "投资" }).click();
      await page.getByRole("button", { name: "记录交易" }).click();
      expect(await colours(".holdings-form", "Top")).toEqual([theme]);

      // Rows this vault does not draw (positions, the money view's detail rows) and the
      // entry form's chosen chips take the theme's colours too: every variable that a rule
      // of the page's style sheets names is one the theme defines.
      const undefined_names = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const named = [...document.styleSheets]
          .flatMap((sheet) => [...sheet.cssRules])
          .flatMap((rule) => [...rule.cssText.matchAll(/var\((--[\w-]+)/g)].map((found) => found[1]!));
        return [...new Set(named)].filter((name) => root.getPropertyValue(name).trim() === "");
      });
      expect(undefined_names).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

const TABS = ["流水", "资源成本", "项目", "回顾", "投资", "账户"];

describe("no sideways scroll", () => {
  it.each([390, 600, 650, 850])("at %i px on every tab and in the entry form; the flow chart scrolls in its region", async (width) => {
    const opened = await open_page(browser, "local-web", { backend: ledger_vault(), width, height: 900 });
    try {
      const { page, problems } = opened;
      await open_ledger(page);
      const widths: { at: string; scroll: number; client: number; widest: string }[] = [];
      for (const tab of TABS) {
        await page.getByRole("tab", { name: tab }).click();
        await page.locator(".ledger-tabs .active").filter({ hasText: tab }).waitFor();
        if (tab === "回顾") await page.locator(".flow svg").waitFor();
        widths.push({ at: tab, ...(await page_width(page)) });
      }

      await page.getByRole("tab", { name: "回顾" }).click();
      const flow = await page.locator(".flow").evaluate((region) => {
        const box = region.getBoundingClientRect();
        return { left: box.left, right: box.right, client: region.clientWidth, scroll: region.scrollWidth, svg: region.querySelector("svg")!.getBoundingClientRect().width };
      });
      await page.screenshot({ path: join(RESULTS, `ledger-review-${width}.png`), fullPage: true });

      await page.getByRole("tab", { name: "流水" }).click();
      await page.getByRole("button", { name: "记一笔" }).click();
      await page.getByRole("form", { name: "记一笔" }).waitFor();
      await page.locator(".entry-more summary").click();
      await page.screenshot({ path: join(RESULTS, `ledger-entry-${width}.png`), fullPage: true });
      widths.push({ at: "记一笔", ...(await page_width(page)) });
      expect(widths).toEqual([...TABS, "记一笔"].map((at) => ({ at, scroll: width, client: width, widest: "" })));
      // The chart keeps its 700 px and scrolls inside a region no wider than the page.
      expect(flow.svg).toBeGreaterThanOrEqual(700);
      expect(flow.right).toBeLessThanOrEqual(width);
      if (flow.client < 700) expect(flow.scroll).toBeGreaterThan(flow.client);
      expect(problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

const PAGES: [string, string][] = [
  ["首页", "随手记"],
  ["记忆", "你的记忆"],
  ["关系图", "关系图"],
  ["待确认", "待确认"],
  ["设置", "设置"],
];

describe("no sideways scroll on the other pages", () => {
  it.each([390, 600, 650, 850])("at %i px", async (width) => {
    const opened = await open_page(browser, "local-web", { backend: ledger_vault(), width, height: 900 });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      for (const [button, heading] of PAGES) {
        await page.getByRole("button", { name: button, exact: true }).first().click();
        await page.getByRole("heading", { name: heading, exact: true }).waitFor();
        // The graph's canvas takes its stage's width once the stage's size
        // settles (a resize observer), which a loaded machine may show a
        // frame or more after the heading.
        await expect
          .poll(async () => ({ at: button, ...(await page_width(page)) }))
          .toEqual({ at: button, scroll: width, client: width, widest: "" });
      }
    } finally {
      await opened.close();
    }
  });
});

describe("the review card's amount tick", () => {
  it("puts the check box before its text on one line, as the other ticks", async () => {
    const opened = await open_page(browser, "preview", { width: 1280, height: 900 });
    try {
      const { page } = opened;
      await page.getByLabel("告诉Tolvane一件事").fill("早饭8块，打车35");
      await page.getByRole("button", { name: "整理预览" }).click();
      await page.getByRole("heading", { name: "变更预览" }).waitFor();
      // An amount the text lacks asks for the tick.
      await page.locator(".finance-entry").first().getByLabel("金额").fill("9");
      await page.locator(".amount-issues").waitFor();
      const tick = page.locator("label", { hasText: "我已核对金额、账户和日期" });
      const measured = await tick.evaluate((label) => {
        const box = label.querySelector("input")!.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(label);
        const text = [...range.getClientRects()].filter((rect) => rect.width > 0 && rect.left >= box.right - 0.5);
        return {
          direction: getComputedStyle(label).flexDirection,
          box: { left: box.left, right: box.right, middle: (box.top + box.bottom) / 2 },
          label: label.getBoundingClientRect().left,
          text: text.map((rect) => ({ left: rect.left, middle: (rect.top + rect.bottom) / 2 })),
        };
      });
      expect(measured.direction).toBe("row");
      expect(Math.round(measured.box.left - measured.label)).toBeLessThanOrEqual(4);
      expect(measured.text.length).toBeGreaterThan(0);
      expect(Math.abs(measured.text[0]!.middle - measured.box.middle)).toBeLessThanOrEqual(3);
      await page.getByLabel("我已核对金额、账户和日期").check();
    } finally {
      await opened.close();
    }
  });
});
