// The ledger page's tabs share the page's state: what is chosen or typed on
// one tab and read by another, or by the form above the tabs, is still there
// after the tab is left and opened again.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import LedgerPage from "../../src/screens/LedgerPage.svelte";
import { show, snapshot, test_root } from "./screen.ts";

function spend(id: string, day: string, note: string): Record<string, unknown> {
  return {
    id,
    occurredAt: day,
    kind: "SPEND",
    note,
    legs: [
      { accountId: "cash", money: { amount: "-12.00", asset: "CNY" } },
      { accountId: "food", money: { amount: "12.00", asset: "CNY" } },
    ],
    source: {},
    idempotencyKey: `k-${id}`,
    createdAt: `${day}T08:00:00.000Z`,
    privacy: "PRIVATE",
  };
}

function ledger_page(): HTMLElement {
  const root = test_root();
  root.core.state = "ready";
  const day = `${root.core.month}-05`;
  root.core.snapshot = snapshot({
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
      { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
    ],
    transactions: [spend("t-lunch", day, "午餐"), spend("t-taxi", day, "打车")],
  } as never);
  return show(root, LedgerPage);
}

function button(page: HTMLElement, selector: string, text: string): HTMLElement {
  const found = [...page.querySelectorAll<HTMLElement>(selector)].find((element) => element.textContent?.trim() === text);
  if (!found) throw new Error(`no ${selector} reading ${text}`);
  return found;
}

function click(page: HTMLElement, selector: string, text: string): void {
  button(page, selector, text).click();
  flushSync();
}

function type_into(page: HTMLElement, selector: string, value: string): void {
  const field = page.querySelector<HTMLInputElement>(selector);
  if (!field) throw new Error(`no ${selector}`);
  field.value = value;
  field.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
}

const titles = (page: HTMLElement) => [...page.querySelectorAll(".transaction-title strong")].map((element) => element.textContent);

describe("the ledger page across its tabs", () => {
  it.each<[string, (page: HTMLElement) => void, string, (page: HTMLElement) => void]>([
    [
      "the list's search",
      (page) => type_into(page, "[aria-label=搜索流水]", "午餐"),
      "流水",
      (page) => {
        expect(page.querySelector<HTMLInputElement>("[aria-label=搜索流水]")?.value).toBe("午餐");
        expect(titles(page)).toEqual(["午餐"]);
      },
    ],
    [
      "the month chosen above the tabs",
      (page) => type_into(page, "input[placeholder=YYYY-MM]", "2020-01"),
      "回顾",
      (page) => expect(page.querySelector(".ledger-page h2")?.textContent).toBe("2020-01"),
    ],
    [
      "the last seven days chosen on 回顾",
      (page) => {
        click(page, "[role=tab]", "回顾");
        click(page, "button", "最近七天");
      },
      "回顾",
      (page) => expect(page.querySelector(".ledger-page h2")?.textContent).toBe("最近七天"),
    ],
    [
      "the entries shown leg by leg, ticked and not yet saved on 账户",
      (page) => {
        click(page, "[role=tab]", "账户");
        const tick = page.querySelector<HTMLInputElement>("[aria-label=账本设置] input[type=checkbox]");
        tick?.click();
        flushSync();
      },
      "流水",
      (page) => {
        click(page, ".transaction-title strong", "打车");
        expect([...page.querySelectorAll(".transaction-detail p.numeric")].map((line) => line.textContent)).toEqual(["现金 CNY -12.00", "餐饮 CNY 12.00"]);
      },
    ],
    [
      "the sentence half-typed on 流水",
      (page) => type_into(page, "[aria-label=一句话记账]", "午餐22.5"),
      "流水",
      (page) => expect(page.querySelector<HTMLInputElement>("[aria-label=一句话记账]")?.value).toBe("午餐22.5"),
    ],
    [
      "the question typed on 回顾",
      (page) => {
        click(page, "[role=tab]", "回顾");
        type_into(page, "[aria-label=账本查询]", "这个月赚了多少");
      },
      "回顾",
      (page) => expect(page.querySelector<HTMLInputElement>("[aria-label=账本查询]")?.value).toBe("这个月赚了多少"),
    ],
    [
      "the entry opened on 流水",
      (page) => click(page, ".transaction-title strong", "打车"),
      "流水",
      (page) => expect(page.querySelector(".transaction-detail")).not.toBeNull(),
    ],
  ])("keeps %s", (_name, choose, back_to, check) => {
    const page = ledger_page();
    choose(page);
    click(page, "[role=tab]", "资源成本");
    click(page, "[role=tab]", back_to);
    check(page);
  });

  it("keeps the amount typed into 记一笔 when a tab closes the form, and opens it on any tab", () => {
    const page = ledger_page();
    click(page, "button", "记一笔");
    type_into(page, "[aria-label=记一笔] .entry-amount input", "8.50");
    click(page, "[role=tab]", "账户");
    expect(page.querySelector("[aria-label=记一笔]")).toBeNull();
    click(page, "button", "记一笔");
    expect(page.querySelector<HTMLInputElement>("[aria-label=记一笔] .entry-amount input")?.value).toBe("8.50");
    expect(page.querySelector("[aria-label=账本设置]")).not.toBeNull();
  });
});

describe("accounts that share a name", () => {
  it("are told apart in the account filter by currency, the archived one marked", () => {
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({
      ledgerAccounts: [
        { id: "u1", name: "未指定账户", kind: "ASSET", asset: "CNY", privacy: "PRIVATE", archived: true },
        { id: "u2", name: "未指定账户", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
        { id: "u3", name: "未指定账户", kind: "ASSET", asset: "USD", privacy: "PRIVATE" },
        { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
      ],
      transactions: [],
    } as never);
    const page = show(root, LedgerPage);
    const filter = page.querySelector<HTMLSelectElement>('select[aria-label="账户筛选"]')!;
    expect([...filter.options].map((option) => option.textContent)).toEqual([
      "全部账户",
      "未指定账户（CNY）（已归档）",
      "未指定账户（CNY）",
      "未指定账户（USD）",
      "餐饮",
    ]);
  });
});
