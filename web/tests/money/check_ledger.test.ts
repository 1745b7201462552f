// The ledger check: every message reached, and the earlier rule answering
// when one ledger breaks two.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { check_ledger, check_trade_history, type Account, type Transaction } from "../../src/lib/money";
import { base_ledger, buy_legs, leg, refusal, tx, type Ledger } from "./fixtures";

type Case = [label: string, change: (ledger: Ledger) => void, message: string];

function first(ledger: Ledger, id: string): Transaction {
  const found = ledger.transactions.find((transaction) => transaction.id === id);
  if (!found) throw new Error(`fixture has no ${id}`);
  return found;
}

function reversal_of(original: Transaction, id = "r1", extra: Partial<Transaction> = {}): Transaction {
  return tx(
    id,
    original.kind,
    original.legs.map((l) => ({ ...l, money: { ...l.money, amount: negate(l.money.amount) } })),
    { reversalOf: original.id, occurredAt: original.occurredAt, refs: original.refs, ...extra },
  );
}

function negate(amount: string): string {
  return amount.startsWith("-") ? amount.slice(1) : `-${amount}`;
}

function checked(change: (ledger: Ledger) => void): string {
  const ledger = base_ledger();
  change(ledger);
  return refusal(() => check_ledger(ledger));
}

describe("check_ledger", () => {
  it("passes the fixture and an empty ledger", () => {
    expect(refusal(() => check_ledger(base_ledger()))).toBe("");
    expect(refusal(() => check_ledger({}))).toBe("");
  });

  const rule_cases: Case[] = [
    // accounts
    ["an account that fails its form", (l) => void (l.ledgerAccounts[0] = { ...l.ledgerAccounts[0]!, kind: "Asset" as never }), "账户类型无效"],
    ["an account with an unknown key", (l) => void Object.assign(l.ledgerAccounts[0]!, { color: "red" }), "记录含未知字段"],
    ["an account and a transaction sharing an id", (l) => void (first(l, "t-income").id = "cash"), "重复账本记录 ID"],
    ["an entityRef naming no entity", (l) => void (l.ledgerAccounts[0]!.entityRef = "nobody"), "账本引用的资产、项目或订单不存在"],
    ["an account asset not in the table", (l) => void (l.ledgerAccounts[2]!.asset = "usd"), "币种或金额精度无效"],
    ["a parent that does not exist", (l) => void (l.ledgerAccounts[2]!.parentId = "nowhere"), "上级账户不存在"],
    ["an account that is its own parent", (l) => void (l.ledgerAccounts[2]!.parentId = "food"), "账户层级不能循环"],
    [
      "a parent chain that runs into a loop",
      (l) => {
        l.ledgerAccounts[2]!.parentId = "fees";
        l.ledgerAccounts[7]!.parentId = "salary";
        l.ledgerAccounts[3]!.parentId = "fees";
      },
      "账户层级不能循环",
    ],
    // transactions
    ["a transaction dated on a day that does not exist", (l) => void (first(l, "t-income").occurredAt = "2025-02-30"), "日期无效"],
    ["a transaction with one leg", (l) => void first(l, "t-income").legs.pop(), "分录数量无效"],
    ["a repeated idempotency key", (l) => void (first(l, "t-income").idempotencyKey = "key-t-spend"), "重复入账"],
    ["an orderId naming an entity of another category", (l) => void (first(l, "t-spend").refs = { orderId: "g1" }), "账本引用的资产、项目或订单不存在"],
    ["a projectId naming an order", (l) => void (first(l, "t-spend").legs[1]!.projectId = "o1"), "账本引用的资产、项目或订单不存在"],
    ["a leg on a missing account", (l) => void (first(l, "t-income").legs[1]!.accountId = "gone"), "流水账户不存在"],
    ["a leg in another asset than its account", (l) => void (first(l, "t-income").legs[0]!.money.asset = "USD"), "账户币种不匹配"],
    ["legs that are all zero", (l) => void l.transactions.push(tx("t0", "ADJUST", [leg("cash", "-0"), leg("food", "0.00")])), "流水每种币种必须分别平衡，金额不能全为零"],
    ["legs that do not balance", (l) => void (first(l, "t-income").legs[1]!.money.amount = "-999.99"), "流水每种币种必须分别平衡，金额不能全为零"],
    ["legs balanced only across assets", (l) => void l.transactions.push(tx("t0", "ADJUST", [leg("food", "100"), leg("opening", "-100", "USD")])), "流水每种币种必须分别平衡，金额不能全为零"],
    // reversals
    ["a reversal of a missing transaction", (l) => void l.transactions.push(reversal_of(first(l, "t-income"), "r1", { reversalOf: "gone" })), "冲正对象无效或已经冲正"],
    ["a reversal dated before its transaction", (l) => void l.transactions.push(reversal_of(first(l, "t-income"), "r1", { occurredAt: "2025-01-09" })), "冲正对象无效或已经冲正"],
    [
      "a second reversal of one transaction",
      (l) => l.transactions.push(reversal_of(first(l, "t-income"), "r1"), reversal_of(first(l, "t-income"), "r2")),
      "冲正对象无效或已经冲正",
    ],
    [
      "a reversal of a reversal",
      (l) => {
        const r1 = reversal_of(first(l, "t-income"), "r1");
        l.transactions.push(r1, reversal_of({ ...r1, reversalOf: undefined }, "r2", { reversalOf: "r1" }));
      },
      "冲正对象无效或已经冲正",
    ],
    ["a reversal whose refs differ", (l) => void l.transactions.push(reversal_of(first(l, "t-spend"), "r1", { refs: {} })), "冲正对象无效或已经冲正"],
    ["a reversal of another kind", (l) => void l.transactions.push(reversal_of(first(l, "t-income"), "r1", { kind: "ADJUST" })), "冲正对象无效或已经冲正"],
    [
      "a reversal whose target does not read",
      (l) => {
        l.transactions.unshift(reversal_of(first(l, "t-income"), "r1"));
        first(l, "t-income").privacy = "private" as never;
      },
      "冲正对象无效或已经冲正",
    ],
    [
      "a reversal that cancels only part",
      (l) => {
        const r = reversal_of(first(l, "t-income"));
        r.legs[0]!.money.amount = "-999.00";
        r.legs[1]!.money.amount = "999.00";
        l.transactions.push(r);
      },
      "冲正必须完整抵消原流水",
    ],
    [
      "a reversal with its legs in another order",
      (l) => {
        const r = reversal_of(first(l, "t-income"));
        r.legs.reverse();
        l.transactions.push(r);
      },
      "冲正必须完整抵消原流水",
    ],
    // shapes
    ["a transfer from an account to itself", (l) => void l.transactions.push(tx("t0", "TRANSFER", [leg("cash", "-5"), leg("cash", "5")])), "付款/收款账户与分类不匹配"],
    ["a spend with swapped accounts", (l) => void l.transactions.push(tx("t0", "SPEND", [leg("food", "-5"), leg("cash", "5")])), "付款/收款账户与分类不匹配"],
    ["an income whose first leg is negative", (l) => void l.transactions.push(tx("t0", "INCOME", [leg("cash", "-5"), leg("salary", "5")])), "收支金额方向无效"],
    ["a spend whose second leg is not the negation", (l) => void l.transactions.push(tx("t0", "SPEND", [leg("cash", "-5"), leg("food", "4"), leg("food", "1")])), "收支金额方向无效"],
    ["a trade with five legs", (l) => void first(l, "t-buy").legs.splice(4, 2, leg("usd", "0.00", "USD")), "交易的持仓、资金和清算分录无效"],
    [
      "a trade whose holding and cash are in one asset",
      (l) => l.transactions.push(tx("t0", "TRADE", [leg("cash", "1"), leg("opening", "-1"), leg("card", "-1"), leg("opening", "1")])),
      "交易的持仓、资金和清算分录无效",
    ],
    ["a trade whose fee is zero", (l) => void (first(l, "t-buy").legs[4]!.money.amount = "0", first(l, "t-buy").legs[5]!.money.amount = "0"), "交易手续费分录无效"],
    // allocation rules
    ["an allocation rule that fails its form", (l) => void (l.allocationRules[0]!.effectiveFrom = "2024-1-1"), "日期无效"],
    ["an allocation rule on a missing resource", (l) => void (l.allocationRules[0]!.resourceId = "gone"), "账本引用的资产、项目或订单不存在"],
    ["an allocation that ends when it starts", (l) => void (l.allocationRules[0]!.effectiveTo = "2024-01-01"), "分摊结束日期必须晚于生效日期"],
    ["a share for an order", (l) => void (l.allocationRules[0]!.shares[0]!.projectId = "o1"), "账本引用的资产、项目或订单不存在"],
    ["a weight with seven decimals", (l) => void (l.allocationRules[0]!.shares[0]!.weight = 0.1234567), "比例必须为 0–100%，最多四位百分比小数"],
    ["a project twice in one rule", (l) => void l.allocationRules[0]!.shares.push({ projectId: "p1", weight: 0.1 }), "重复分摊项目"],
    [
      "weights above 100%",
      (l) => {
        l.entities.push({ id: "p2", category: "Project" });
        l.allocationRules[1]!.shares.push({ projectId: "p2", weight: 0.000001 });
      },
      "分摊比例总和不能超过 100%",
    ],
    ["overlapping periods of one resource", (l) => void (l.allocationRules[1]!.effectiveFrom = "2024-06-30"), "同一资源的分摊生效期不能重叠"],
    // finance records
    ["a finance record of an unknown type", (l) => void l.financeRecords.push({ id: "f0", type: "Price" } as never), "未知财务记录类型"],
    ["a finance record sharing an account's id", (l) => void (l.financeRecords[0]!.id = "cash"), "重复账本记录 ID"],
    ["a price in its own asset", (l) => void (l.financeRecords[0] = { ...l.financeRecords[0]!, value: { amount: "1.00000000", asset: "BTC" } } as never), "价格或汇率无效"],
    ["a price of zero", (l) => void (l.financeRecords[0] = { ...l.financeRecords[0]!, value: { amount: "0", asset: "USD" } } as never), "价格或汇率无效"],
    ["a rate of an unknown asset", (l) => void l.financeRecords.push({ id: "f0", type: "rate", asset: "DOGE", value: { amount: "1", asset: "USD" }, date: "2025-01-01" }), "价格或汇率无效"],
    ["a negative budget", (l) => void l.financeRecords.push({ id: "f0", type: "budget", month: "2025-02", value: { amount: "-1.00", asset: "CNY" } }), "预算不能为负"],
    ["a budget for an order", (l) => void l.financeRecords.push({ id: "f0", type: "budget", month: "2025-02", value: { amount: "1", asset: "CNY" }, projectId: "o1" }), "账本引用的资产、项目或订单不存在"],
    ["a reconciliation of a missing account", (l) => void l.financeRecords.push(reconciliation("gone", "CNY")), "对账账户不存在"],
    ["a reconciliation of an account without an asset", (l) => void l.financeRecords.push(reconciliation("food", "CNY")), "对账币种不匹配"],
    ["a reconciliation in another asset", (l) => void l.financeRecords.push(reconciliation("cash", "USD")), "对账币种不匹配"],
    ["a reserve account that does not exist", (l) => void Object.assign(l.financeRecords[2]!, { reserveAccountId: "gone" }), "预留账户不存在"],
    ["a plan with a zero stop", (l) => void l.financeRecords.push(plan({ stop: { amount: "0", asset: "USD" } })), "计划价格与数量必须大于零"],
    ["a plan whose stop equals its target", (l) => void l.financeRecords.push(plan({ entry: usd("10"), target: usd("12"), stop: usd("12") })), "目标价应高于入场价，止损价应低于入场价"],
    ["a plan whose target is in another asset", (l) => void l.financeRecords.push(plan({ target: { amount: "70000", asset: "USDT" } })), "目标价应高于入场价，止损价应低于入场价"],
    ["a plan whose quantity is in another asset", (l) => void l.financeRecords.push(plan({ quantity: { amount: "1", asset: "ETH" } })), "目标价应高于入场价，止损价应低于入场价"],
    // settings record
    ["two settings records", (l) => void l.financeRecords.push({ ...l.financeRecords[2]!, id: "f-pref-2" } as never), "重复账本设置"],
    ["a reserve account that is not an asset account", (l) => void Object.assign(l.financeRecords[2]!, { reserveAccountId: "card" }), "预留账户必须是资产账户"],
    // trade history
    ["a sale before the purchase that covers it", (l) => void l.transactions.push(tx("t-sell", "TRADE", buy_legs("-0.50000000", "-31000.00"), { occurredAt: "2025-01-10" })), "交易历史存在超卖，请检查日期或冲正"],
    ["selling more than was bought", (l) => void l.transactions.push(tx("t-sell", "TRADE", buy_legs("-0.50000001", "-31000.00"), { occurredAt: "2025-01-12" })), "交易历史存在超卖，请检查日期或冲正"],
    [
      "a holding sold against another quote asset",
      (l) => {
        l.ledgerAccounts.push({ id: "usdt", name: "USDT", kind: "ASSET", asset: "USDT", privacy: "PRIVATE" });
        const legs = buy_legs("-0.10000000", "-6000", "usdt", "USDT");
        l.transactions.push(tx("t-sell", "TRADE", legs, { occurredAt: "2025-01-12" }));
      },
      "同一持仓账户需使用同一计价币种，请另建账户",
    ],
    [
      "a sale whose covering purchase was reversed",
      (l) => {
        l.transactions.push(tx("t-sell", "TRADE", buy_legs("-0.10000000", "-6000.00"), { occurredAt: "2025-01-12" }));
        l.transactions.push(reversal_of(first(l, "t-buy"), "r-buy", { occurredAt: "2025-01-13" }));
      },
      "交易历史存在超卖，请检查日期或冲正",
    ],
  ];

  it.each(rule_cases)("refuses %s", (_label, change, message) => {
    expect(checked(change)).toBe(message);
  });

  const passing: [label: string, change: (ledger: Ledger) => void][] = [
    ["an opening of a liability with a negative first leg", (l) => void l.transactions.push(tx("t0", "OPENING", [leg("card", "-500.00"), leg("opening", "500.00")]))],
    ["an income booked to a liability", (l) => void l.transactions.push(tx("t0", "INCOME", [leg("card", "5"), leg("salary", "-5")]))],
    ["a spend with an extra zero leg", (l) => void l.transactions.push(tx("t0", "SPEND", [leg("cash", "-5"), leg("food", "5"), leg("food", "0")]))],
    ["a reversal listed before what it reverses", (l) => void l.transactions.unshift(reversal_of(first(l, "t-income"), "r1", { occurredAt: "2025-01-20" }))],
    ["a reversal of an income, which the income shape would refuse", (l) => void l.transactions.push(reversal_of(first(l, "t-income")))],
    ["selling exactly what was bought", (l) => void l.transactions.push(tx("t-sell", "TRADE", buy_legs("-0.50000000", "-31000.00"), { occurredAt: "2025-01-12" }))],
    ["allocation periods that only touch", () => undefined],
    ["a plan with a valid layout", (l) => void l.financeRecords.push(plan({}))],
    ["a reconciliation in the account's asset", (l) => void l.financeRecords.push(reconciliation("cash", "CNY"))],
    ["an account with a parent later in the list", (l) => void (l.ledgerAccounts[0]!.parentId = "fees")],
  ];

  it.each(passing)("passes %s", (_label, change) => {
    expect(checked(change)).toBe("");
  });

  const earlier_rule_cases: Case[] = [
    ["an unknown account asset before a missing parent", (l) => Object.assign(l.ledgerAccounts[2]!, { asset: "XYZ", parentId: "gone" }), "币种或金额精度无效"],
    ["a broken account before a broken transaction", (l) => ((l.ledgerAccounts[7]!.parentId = "gone"), (first(l, "t-income").legs[1]!.accountId = "gone")), "上级账户不存在"],
    [
      "a duplicate id before an unbalanced leg",
      (l) => {
        const income = first(l, "t-income");
        income.id = "t-spend";
        income.legs[0]!.money.amount = "1.00";
      },
      "重复账本记录 ID",
    ],
    ["a repeated key before a missing account", (l) => l.transactions.push(tx("t0", "SPEND", [leg("gone", "-1"), leg("food", "1")], { idempotencyKey: "key-t-spend" })), "重复入账"],
    ["an asset mismatch before the balance", (l) => l.transactions.push(tx("t0", "SPEND", [leg("cash", "-1", "USD"), leg("food", "2")])), "账户币种不匹配"],
    ["the balance before the shape", (l) => l.transactions.push(tx("t0", "TRANSFER", [leg("cash", "-5"), leg("cash", "4")])), "流水每种币种必须分别平衡，金额不能全为零"],
    [
      "an early date before a partial reversal",
      (l) => {
        const r = reversal_of(first(l, "t-income"), "r1", { occurredAt: "2025-01-01" });
        r.legs[0]!.money.amount = "-1.00";
        r.legs[1]!.money.amount = "1.00";
        l.transactions.push(r);
      },
      "冲正对象无效或已经冲正",
    ],
    ["a broken transaction before a broken allocation rule", (l) => ((first(l, "t-spend").legs[0]!.accountId = "gone"), (l.allocationRules[0]!.resourceId = "gone")), "流水账户不存在"],
    ["a broken allocation rule before a broken finance record", (l) => ((l.allocationRules[1]!.effectiveFrom = "2024-06-30"), (l.financeRecords[1] = { ...l.financeRecords[1]!, value: { amount: "-1", asset: "CNY" } } as never)), "同一资源的分摊生效期不能重叠"],
    ["a missing reserve account before a second settings record", (l) => l.financeRecords.push({ ...l.financeRecords[2]!, id: "f-pref-2", reserveAccountId: "gone" } as never), "预留账户不存在"],
    ["the settings record before the trade history", (l) => (Object.assign(l.financeRecords[2]!, { reserveAccountId: "card" }), l.transactions.push(tx("t-sell", "TRADE", buy_legs("-1.00000000", "-1.00"), { occurredAt: "2025-01-12" }))), "预留账户必须是资产账户"],
  ];

  it.each(earlier_rule_cases)("answers %s", (_label, change, message) => {
    expect(checked(change)).toBe(message);
  });

  it("changes nothing it checks", () => {
    const ledger = base_ledger();
    ledger.ledgerAccounts[0]!.name = "  现金  ";
    const before = JSON.stringify(ledger);
    check_ledger(ledger);
    expect(JSON.stringify(ledger)).toBe(before);
  });
});

describe("check_ledger on account hierarchies", () => {
  // Each case is a list of [id, parent] pairs of expense accounts, checked in
  // list order: later accounts run into chains that earlier walks have
  // already followed to their end.
  const hierarchies: [label: string, pairs: [string, string | undefined][], message: string][] = [
    ["two branches sharing one root chain", [["a", "c"], ["b", "c"], ["c", "d"], ["d", undefined], ["e", "a"]], ""],
    ["a long chain listed leaf first", [["n1", "n2"], ["n2", "n3"], ["n3", "n4"], ["n4", "n5"], ["n5", undefined]], ""],
    ["a long chain listed root first", [["n5", undefined], ["n4", "n5"], ["n3", "n4"], ["n2", "n3"], ["n1", "n2"]], ""],
    ["a loop met after a chain known to end", [["a", "b"], ["b", undefined], ["x", "y"], ["y", "z"], ["z", "x"]], "账户层级不能循环"],
    ["a loop hanging below a chain known to end", [["a", undefined], ["x", "y"], ["y", "x"], ["w", "a"]], "账户层级不能循环"],
    ["a branch that enters a loop beside a chain known to end", [["a", "b"], ["b", undefined], ["c", "d"], ["d", "e"], ["e", "d"]], "账户层级不能循环"],
    ["a missing parent at the top of a second chain", [["a", "b"], ["b", undefined], ["c", "d"], ["d", "gone"]], "上级账户不存在"],
  ];

  it.each(hierarchies)("%s", (_label, pairs, message) => {
    const ledger = base_ledger();
    for (const [id, parentId] of pairs) {
      ledger.ledgerAccounts.push({ id, name: id, kind: "EXPENSE", privacy: "PRIVATE", ...(parentId ? { parentId } : {}) });
    }
    expect(refusal(() => check_ledger(ledger))).toBe(message);
  });
});

describe("check_trade_history", () => {
  // The per-transaction shape already gives every trade two clearing legs,
  // so this rule is reached only by calling the replay on its own.
  it("refuses a trade without its clearing legs", () => {
    const accounts = new Map<string, Account>(
      base_ledger().ledgerAccounts.map((account) => [account.id, { privacy: "PRIVATE", ...account } as Account]),
    );
    const trade = tx("t0", "TRADE", [leg("btc", "1", "BTC"), leg("opening", "-1", "BTC"), leg("usd", "-1", "USD"), leg("fees", "1", "USD")]);
    expect(refusal(() => check_trade_history([trade], accounts))).toBe("交易必须含持仓、资金与逐币种清算分录");
  });
});

describe("check_ledger with the stored snapshot", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2025, 2, 7, 12, 0, 0));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  type GuardCase = [...Case, change_previous?: (ledger: Ledger) => void];
  const guarded: GuardCase[] = [
    ["a booked transaction removed", (l) => void l.transactions.splice(0, 1), "已入账流水不能修改或删除，请冲正"],
    ["a booked note changed", (l) => void (first(l, "t-spend").note = "晚饭"), "已入账流水不能修改或删除，请冲正"],
    ["a booked amount rewritten as 1000.0", (l) => void (first(l, "t-income").legs[0]!.money.amount = "1000.0"), "已入账流水不能修改或删除，请冲正"],
    [
      "the kind of a booked account changed",
      (l) => {
        l.ledgerAccounts[0]!.kind = "LIABILITY";
        delete (l.financeRecords[2] as { reserveAccountId?: string }).reserveAccountId;
      },
      "已有流水的账户不能改变类型或币种",
    ],
    ["the asset of a booked account cleared", (l) => void delete l.ledgerAccounts[0]!.asset, "已有流水的账户不能改变类型或币种"],
    ["an allocation rule removed", (l) => void l.allocationRules.splice(0, 1), "历史分摊不能改写，请新增生效版本"],
    ["a share weight changed", (l) => void (l.allocationRules[0]!.shares[0]!.weight = 0.6), "历史分摊不能改写，请新增生效版本"],
    [
      "an end date removed",
      (l) => void delete l.allocationRules[1]!.effectiveTo,
      "历史分摊不能改写，请新增生效版本",
      (previous) => void (previous.allocationRules[1]!.effectiveTo = "2030-01-01"),
    ],
    ["an end date of yesterday", (l) => void (l.allocationRules[1]!.effectiveTo = "2025-03-06"), "历史分摊不能改写，请新增生效版本"],
  ];

  it.each(guarded)("refuses %s", (_label, change, message, change_previous) => {
    const previous = base_ledger();
    change_previous?.(previous);
    const ledger = base_ledger();
    change(ledger);
    expect(refusal(() => check_ledger(ledger, previous))).toBe(message);
  });

  const kept: [label: string, change: (ledger: Ledger) => void][] = [
    ["a new transaction and another order", (l) => void (l.transactions.reverse(), l.transactions.push(reversal_of(first(l, "t-income"))))],
    ["a renamed and archived booked account", (l) => void Object.assign(l.ledgerAccounts[0]!, { name: "钱包", archived: true })],
    ["an unbooked account changing kind", (l) => void (l.ledgerAccounts[1]!.kind = "ASSET")],
    ["an end date of today", (l) => void (l.allocationRules[1]!.effectiveTo = "2025-03-07")],
  ];

  it.each(kept)("keeps %s", (_label, change) => {
    const previous = base_ledger();
    const ledger = base_ledger();
    change(ledger);
    expect(refusal(() => check_ledger(ledger, previous))).toBe("");
  });
});

function usd(amount: string) {
  return { amount, asset: "USD" };
}

function reconciliation(accountId: string, asset: string) {
  return {
    id: "f-rec",
    type: "reconciliation" as const,
    accountId,
    date: "2025-01-31",
    balance: { amount: "975.00", asset },
    createdAt: "2025-01-31T09:00:00Z",
  };
}

function plan(change: Record<string, unknown>) {
  return {
    id: "f-plan",
    type: "plan" as const,
    asset: "BTC",
    quantity: { amount: "0.10000000", asset: "BTC" },
    entry: usd("60000.00"),
    target: usd("70000.00"),
    stop: usd("55000.00"),
    status: "PLANNED" as const,
    cooldownDays: 7,
    review: "",
    date: "2024-05-01",
    ...change,
  } as never;
}
