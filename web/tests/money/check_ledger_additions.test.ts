// The check of what a dry run adds to a stored ledger, beside the full check:
// for stored ledgers that pass, every list of appended accounts and
// transactions gets the same verdict and the same message from both, and
// the stored tables are noted only for vaults the back end answered.
import { describe, expect, it } from "vitest";
import {
  check_ledger,
  check_ledger_additions,
  index_stored_ledger,
  note_stored_ledger,
  page_apply_finance_actions,
  stored_ledger_of,
  type AccountInput,
  type FinanceAction,
  type Transaction,
} from "../../src/lib/money";
import { base_ledger, buy_legs, freeze_clock_at_now, leg, refusal, tx, type Ledger } from "./fixtures";

freeze_clock_at_now();

function reversal_of(original: Transaction, id: string, extra: Partial<Transaction> = {}): Transaction {
  const negate = (amount: string) => (amount.startsWith("-") ? amount.slice(1) : `-${amount}`);
  return tx(
    id,
    original.kind,
    original.legs.map((l) => ({ ...l, money: { ...l.money, amount: negate(l.money.amount) } })),
    { reversalOf: original.id, occurredAt: "2025-02-01", refs: original.refs, idempotencyKey: `key-${id}`, ...extra },
  );
}

const stored_tx = (ledger: Ledger, id: string): Transaction => ledger.transactions.find((item) => item.id === id)!;

/** The fixture with a reversed income and a second BTC purchase that a stored sale leans on. */
function ledger_with_history(): Ledger {
  const ledger = base_ledger();
  ledger.transactions.push(
    reversal_of(stored_tx(ledger, "t-income"), "r-income"),
    tx("t-buy-2", "TRADE", buy_legs("0.25000000", "16000.00"), { occurredAt: "2025-01-20" }),
    tx("t-sell", "TRADE", buy_legs("-0.70000000", "-45000.00"), { occurredAt: "2025-01-25" }),
  );
  return ledger;
}

const STORED: [string, () => Ledger][] = [
  ["the fixture", base_ledger],
  ["a ledger with reversals and sales", ledger_with_history],
  ["an empty ledger", () => ({ ...base_ledger(), ledgerAccounts: [], transactions: [], allocationRules: [], financeRecords: [] })],
];

const account = (id: string, extra: Partial<AccountInput> = {}): AccountInput => ({
  id,
  name: `账户 ${id}`,
  kind: "ASSET",
  asset: "CNY",
  privacy: "PRIVATE",
  ...extra,
});
const spend = (id: string, extra: Partial<Transaction> = {}, from = "cash", to = "food", amount = "8.00") =>
  tx(id, "SPEND", [leg(from, `-${amount}`), leg(to, amount)], { occurredAt: "2025-02-03", ...extra });
const sale = (id: string, quantity: string, occurredAt: string) =>
  tx(id, "TRADE", buy_legs(`-${quantity}`, "-100.00"), { occurredAt });

type Additions = { accounts: unknown[]; transactions: unknown[] };
type Case = [label: string, additions: (ledger: Ledger) => Additions, message: string];

const only_transactions = (...transactions: unknown[]) => () => ({ accounts: [], transactions });

// Each case is judged on the fixture; the message is the full check's there.
const CASES: Case[] = [
  ["a spend", only_transactions(spend("n1")), ""],
  ["a spend on an added account", () => ({ accounts: [account("wallet")], transactions: [spend("n1", {}, "wallet")] }), ""],
  ["an account whose parent is added after it", () => ({ accounts: [account("a", { parentId: "b" }), account("b")], transactions: [] }), ""],
  ["an account under a stored account", () => ({ accounts: [account("a", { parentId: "cash" })], transactions: [] }), ""],
  // accounts
  ["an account that fails its form", () => ({ accounts: [account("a", { kind: "Asset" as never })], transactions: [] }), "账户类型无效"],
  ["an account with an unknown key", () => ({ accounts: [{ ...account("a"), color: "red" }], transactions: [] }), "记录含未知字段"],
  ["an account taking a stored account's id", () => ({ accounts: [account("cash")], transactions: [] }), "重复账本记录 ID"],
  ["two added accounts with one id", () => ({ accounts: [account("a"), account("a")], transactions: [] }), "重复账本记录 ID"],
  ["an account taking a stored transaction's id", () => ({ accounts: [account("t-spend")], transactions: [] }), "重复账本记录 ID"],
  ["an account taking an allocation rule's id", () => ({ accounts: [account("a1")], transactions: [] }), "重复账本记录 ID"],
  ["an account taking a finance record's id", () => ({ accounts: [account("f-pref")], transactions: [] }), "重复账本记录 ID"],
  [
    "an account on a transaction's id before an account with a missing parent",
    () => ({ accounts: [account("t-spend"), account("b", { parentId: "gone" })], transactions: [] }),
    "上级账户不存在",
  ],
  [
    "an account on a transaction's id before an unbalanced added transaction",
    () => ({ accounts: [account("t-spend")], transactions: [tx("n1", "ADJUST", [leg("cash", "-1"), leg("food", "2")])] }),
    "重复账本记录 ID",
  ],
  [
    "an account on a finance record's id before an unbalanced added transaction",
    () => ({ accounts: [account("f-price")], transactions: [tx("n1", "ADJUST", [leg("cash", "-1"), leg("food", "2")])] }),
    "流水每种币种必须分别平衡，金额不能全为零",
  ],
  ["an account naming no entity", () => ({ accounts: [account("a", { entityRef: "nobody" })], transactions: [] }), "账本引用的资产、项目或订单不存在"],
  ["an account in an unknown asset", () => ({ accounts: [account("a", { asset: "usd" })], transactions: [] }), "币种或金额精度无效"],
  ["an account with a missing parent", () => ({ accounts: [account("a", { parentId: "gone" })], transactions: [] }), "上级账户不存在"],
  ["two added accounts in a loop", () => ({ accounts: [account("a", { parentId: "b" }), account("b", { parentId: "a" })], transactions: [] }), "账户层级不能循环"],
  // transactions
  ["a transaction that fails its form", only_transactions(spend("n1", { occurredAt: "2025-02-30" })), "日期无效"],
  ["a transaction with one leg", only_transactions(tx("n1", "ADJUST", [leg("cash", "0")])), "分录数量无效"],
  ["a transaction taking a stored transaction's id", only_transactions(spend("t-income")), "重复账本记录 ID"],
  ["a transaction taking an account's id", only_transactions(spend("food")), "重复账本记录 ID"],
  ["a transaction taking an added account's id", () => ({ accounts: [account("w")], transactions: [spend("w")] }), "重复账本记录 ID"],
  ["a transaction taking an allocation rule's id", only_transactions(spend("a2")), "重复账本记录 ID"],
  [
    "a transaction on a rule's id before an added transaction on a missing account",
    only_transactions(spend("a2"), spend("n2", {}, "gone")),
    "流水账户不存在",
  ],
  ["a repeated stored idempotency key", only_transactions(spend("n1", { idempotencyKey: "key-t-spend" })), "重复入账"],
  ["a repeated added idempotency key", only_transactions(spend("n1"), spend("n2", { idempotencyKey: "key-n1" })), "重复入账"],
  ["a leg on a missing account", only_transactions(spend("n1", {}, "gone")), "流水账户不存在"],
  ["a leg in another asset than its account", only_transactions(tx("n1", "SPEND", [leg("cash", "-1", "USD"), leg("food", "1", "USD")])), "账户币种不匹配"],
  ["an orderId naming a project", only_transactions(spend("n1", { refs: { orderId: "p1" } })), "账本引用的资产、项目或订单不存在"],
  ["a projectId naming an order", only_transactions(tx("n1", "SPEND", [leg("cash", "-1"), leg("food", "1", "CNY", { projectId: "o1" })])), "账本引用的资产、项目或订单不存在"],
  ["a resource that does not exist", only_transactions(tx("n1", "SPEND", [leg("cash", "-1"), leg("food", "1", "CNY", { resourceId: "r0" })])), "账本引用的资产、项目或订单不存在"],
  ["unbalanced legs", only_transactions(tx("n1", "SPEND", [leg("cash", "-1"), leg("food", "2")])), "流水每种币种必须分别平衡，金额不能全为零"],
  ["legs that are all zero", only_transactions(tx("n1", "ADJUST", [leg("cash", "0"), leg("food", "-0")])), "流水每种币种必须分别平衡，金额不能全为零"],
  ["a spend with swapped accounts", only_transactions(spend("n1", {}, "food", "cash")), "付款/收款账户与分类不匹配"],
  ["an income whose first leg is negative", only_transactions(tx("n1", "INCOME", [leg("cash", "-5"), leg("salary", "5")])), "收支金额方向无效"],
  // reversals
  ["a reversal of a stored transaction", (l) => ({ accounts: [], transactions: [reversal_of(stored_tx(l, "t-spend"), "n1")] }), ""],
  ["a reversal of a missing transaction", (l) => ({ accounts: [], transactions: [reversal_of(stored_tx(l, "t-spend"), "n1", { reversalOf: "gone" })] }), "冲正对象无效或已经冲正"],
  [
    "a second reversal of one transaction",
    (l) => ({ accounts: [], transactions: [reversal_of(stored_tx(l, "t-spend"), "n1"), reversal_of(stored_tx(l, "t-spend"), "n2")] }),
    "冲正对象无效或已经冲正",
  ],
  ["a reversal dated before its transaction", (l) => ({ accounts: [], transactions: [reversal_of(stored_tx(l, "t-spend"), "n1", { occurredAt: "2025-01-01" })] }), "冲正对象无效或已经冲正"],
  ["a reversal whose refs differ", (l) => ({ accounts: [], transactions: [reversal_of(stored_tx(l, "t-spend"), "n1", { refs: {} })] }), "冲正对象无效或已经冲正"],
  [
    "a reversal that cancels only part",
    (l) => {
      const reversal = reversal_of(stored_tx(l, "t-spend"), "n1");
      reversal.legs[0]!.money.amount = "20.00";
      reversal.legs[1]!.money.amount = "-20.00";
      return { accounts: [], transactions: [reversal] };
    },
    "冲正必须完整抵消原流水",
  ],
  ["a reversal listed before the added transaction it reverses", only_transactions(reversal_of(spend("n2"), "n1", { occurredAt: "2025-02-04" }), spend("n2")), ""],
  ["a reversal of an added transaction that does not read", only_transactions(reversal_of(spend("n2"), "n1", { occurredAt: "2025-02-04" }), spend("n2", { privacy: "x" as never })), "冲正对象无效或已经冲正"],
  // trade history
  ["a sale of what was bought", only_transactions(sale("n1", "0.50000000", "2025-01-12")), ""],
  ["a sale of more than was bought", only_transactions(sale("n1", "0.50000001", "2025-01-12")), "交易历史存在超卖，请检查日期或冲正"],
  ["a sale dated before the purchase", only_transactions(sale("n1", "0.10000000", "2025-01-05")), "交易历史存在超卖，请检查日期或冲正"],
  ["a sale and its reversal", () => ({ accounts: [], transactions: [sale("n1", "9.00000000", "2025-01-12"), reversal_of(sale("n1", "9.00000000", "2025-01-12"), "n2")] }), ""],
  ["the reversal of the purchase a later sale needs", () => ({ accounts: [], transactions: [sale("n1", "0.20000000", "2025-01-12"), reversal_of(base_ledger().transactions[3]!, "n2", { occurredAt: "2025-01-11" })] }), "交易历史存在超卖，请检查日期或冲正"],
  [
    "a purchase priced in another quote",
    () => ({ accounts: [account("usdt", { asset: "USDT" })], transactions: [tx("n1", "TRADE", buy_legs("0.10000000", "100.000000", "usdt", "USDT"), { occurredAt: "2025-01-12" })] }),
    "同一持仓账户需使用同一计价币种，请另建账户",
  ],
  ["a trade with five legs", only_transactions(tx("n1", "TRADE", [...buy_legs("0.1", "10").slice(0, 4), leg("usd", "0.00", "USD")])), "交易的持仓、资金和清算分录无效"],
];

function full_answer(ledger: Ledger, additions: Additions): string {
  const appended = {
    ...ledger,
    ledgerAccounts: [...ledger.ledgerAccounts, ...(additions.accounts as AccountInput[])],
    transactions: [...ledger.transactions, ...(additions.transactions as Transaction[])],
  };
  return refusal(() => check_ledger(appended));
}

const fast_answer = (ledger: Ledger, additions: Additions): string =>
  refusal(() => check_ledger_additions(index_stored_ledger(ledger), additions));

describe("check_ledger_additions", () => {
  it.each(STORED)("starts from a stored ledger that passes: %s", (_label, make) => {
    expect(refusal(() => check_ledger(make()))).toBe("");
  });

  it.each(CASES)("answers as the full check for %s", (_label, additions, message) => {
    const ledger = base_ledger();
    const added = additions(ledger);
    expect(full_answer(ledger, added)).toBe(message);
    expect(fast_answer(ledger, added)).toBe(message);
  });

  it.each(STORED.slice(1))("answers as the full check for every case on %s", (_label, make) => {
    for (const [label, additions] of CASES) {
      const ledger = make();
      const added = additions(base_ledger());
      expect([label, fast_answer(ledger, added)]).toEqual([label, full_answer(ledger, added)]);
    }
  });

  it("the stored sale leans on the second purchase: reversing it oversells, at the same message", () => {
    const ledger = ledger_with_history();
    const added = { accounts: [], transactions: [reversal_of(stored_tx(ledger, "t-buy-2"), "n1")] };
    expect(full_answer(ledger, added)).toBe("交易历史存在超卖，请检查日期或冲正");
    expect(fast_answer(ledger, added)).toBe("交易历史存在超卖，请检查日期或冲正");
  });

  it("answers as the full check for mixed lists of additions in any order", () => {
    // A fixed-seed generator, so a failure names its list again.
    let seed = 20261216;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pool = CASES.flatMap(([, additions]) => {
      const added = additions(base_ledger());
      return [...added.accounts.map((value) => ({ account: value })), ...added.transactions.map((value) => ({ transaction: value }))];
    });
    let refused = 0;
    for (let round = 0; round < 400; round += 1) {
      const picked = Array.from({ length: 1 + next(4) }, () => pool[next(pool.length)]!);
      const added = {
        accounts: picked.flatMap((item) => ("account" in item ? [structuredClone(item.account)] : [])),
        transactions: picked.flatMap((item) => ("transaction" in item ? [structuredClone(item.transaction)] : [])),
      };
      const make = STORED[next(STORED.length)]![1];
      const full = full_answer(make(), added);
      if (full !== "") refused += 1;
      expect({ round, answer: fast_answer(make(), added) }).toEqual({ round, answer: full });
    }
    // Both kinds of verdict were met.
    expect(refused).toBeGreaterThan(50);
    expect(refused).toBeLessThan(400);
  });
});

describe("stored ledgers", () => {
  it("gives the tables of a noted vault while its lists are unchanged", () => {
    const ledger = note_stored_ledger(base_ledger());
    expect(stored_ledger_of(ledger)?.idempotency_keys.has("key-t-spend")).toBe(true);
    expect(stored_ledger_of(ledger)).toBe(stored_ledger_of(ledger));
  });

  it.each<[string, (ledger: Ledger) => unknown]>([
    ["a vault never noted", () => undefined],
    ["a transaction list replaced", (l) => (l.transactions = [...l.transactions])],
    ["a transaction appended in place", (l) => l.transactions.push(spend("n1"))],
    ["an account removed in place", (l) => l.ledgerAccounts.pop()],
    ["the entities replaced", (l) => (l.entities = [])],
    ["the finance records dropped", (l) => delete (l as { financeRecords?: unknown }).financeRecords],
  ])("gives nothing for %s", (label, change) => {
    const ledger = label === "a vault never noted" ? base_ledger() : note_stored_ledger(base_ledger());
    change(ledger);
    expect(stored_ledger_of(ledger)).toBeNull();
  });

  const wallet: FinanceAction = { type: "account.add", account: { id: "wallet", name: "钱包", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" } };
  const book = (transaction: Transaction): FinanceAction => ({ type: "ledger.add", transaction, evidence: "8" });
  const reverse = (transactionId: string, id = "r-new"): FinanceAction => ({
    type: "ledger.reverse",
    transactionId,
    id,
    idempotencyKey: `key-${id}`,
    occurredAt: "2025-03-07",
  });

  it.each<[string, FinanceAction[], string]>([
    ["an account and a spend on it", [wallet, book(spend("n1", {}, "wallet"))], ""],
    ["a reversal of a stored spend", [reverse("t-spend")], ""],
    ["a spend on a stored account's id", [book(spend("cash"))], "重复账本记录 ID"],
    ["an unbalanced spend", [book(tx("n1", "SPEND", [leg("cash", "-1"), leg("food", "2")]))], "流水每种币种必须分别平衡，金额不能全为零"],
    ["a second reversal of one transaction", [reverse("t-spend"), reverse("t-spend", "r-2")], "冲正对象无效或已经冲正"],
    ["an oversold sale", [book(sale("n1", "1.00000000", "2025-01-12"))], "交易历史存在超卖，请检查日期或冲正"],
  ])("books %s on a noted vault as on any other", (_label, actions, message) => {
    const plain = base_ledger();
    const stored = note_stored_ledger(base_ledger());
    expect(refusal(() => page_apply_finance_actions(plain, actions))).toBe(message);
    expect(refusal(() => page_apply_finance_actions(stored, actions))).toBe(message);
    if (message === "") expect(page_apply_finance_actions(stored, actions)).toEqual(page_apply_finance_actions(plain, actions));
  });

  it("checks the whole ledger of a noted vault whose records were changed since", () => {
    const stored = note_stored_ledger(base_ledger());
    stored.transactions = stored.transactions.map((item) => (item.id === "t-income" ? { ...item, idempotencyKey: "key-t-spend" } : item));
    expect(refusal(() => page_apply_finance_actions(stored, [book(spend("n1"))]))).toBe("重复入账");
  });
});
