// The one-sentence parser: what each sentence books, what it leaves open,
// and that every proposal it builds reads through the proposal form and
// books cleanly on the vault it was parsed against.
import { describe, expect, it } from "vitest";
import { parse_money_sentence, read_money_sentence, split_clauses, type PageProposal } from "../../src/lib/bookkeeping";
import { PageProposalSchema } from "../../src/lib/records/proposal_schema";
import { page_apply_finance_actions, type AccountInput, type FinanceActionInput, type LedgerSnapshot } from "../../src/lib/money";
import { leg, refusal, tx } from "../money/fixtures";
import { base_vault, type Vault } from "./fixtures";

const TODAY = "2025-03-07";

interface Booking {
  kind: string;
  money: string;
  from: string;
  to: string;
  note?: string;
  date?: string;
  projectId?: string;
  resourceId?: string;
}

function actions_of(proposal: PageProposal | null): FinanceActionInput[] {
  return (proposal?.financeActions ?? []) as FinanceActionInput[];
}

/** The bookings of a proposal with account names in place of ids. */
function bookings(proposal: PageProposal | null, vault: Vault): Booking[] {
  const names = new Map<string, string>(vault.ledgerAccounts.map((account) => [account.id, account.name]));
  for (const action of actions_of(proposal)) {
    if (action.type === "account.add") names.set(action.account.id, action.account.name);
  }
  return actions_of(proposal).flatMap((action) => {
    if (action.type !== "ledger.add") return [];
    const [paying, counter] = action.transaction.legs;
    return [
      {
        kind: action.transaction.kind,
        money: `${paying?.money.asset} ${paying?.money.amount}`,
        from: names.get(paying?.accountId ?? "") ?? `?${paying?.accountId}`,
        to: names.get(counter?.accountId ?? "") ?? `?${counter?.accountId}`,
        note: action.transaction.note,
        date: action.transaction.occurredAt,
        projectId: counter?.projectId,
        resourceId: counter?.resourceId,
      },
    ];
  });
}

function added_names(proposal: PageProposal | null): string[] {
  return actions_of(proposal).flatMap((action) => (action.type === "account.add" ? [action.account.name] : []));
}

/** The proposal must read through the form and book on the vault without a refusal. */
function expect_bookable(proposal: PageProposal | null, vault: Vault): void {
  expect(PageProposalSchema.safeParse(proposal).success).toBe(true);
  const ledger = { ...vault, ledgerAccounts: [...vault.ledgerAccounts] } as LedgerSnapshot;
  expect(refusal(() => page_apply_finance_actions(ledger, actions_of(proposal) as never))).toBe("");
}

describe("split_clauses", () => {
  it.each([
    ["午餐22.5，打车14.7", ["午餐22.5", "打车14.7"]],
    ["1,234 元", ["1,234 元"]],
    ["午餐 25,打车 30", ["午餐 25", "打车 30"]],
    ["共 1,234,567 元,午饭 1,2345", ["共 1,234,567 元", "午饭 1", "2345"]],
    ["a;b；c。d\ne\r\nf", ["a", "b", "c", "d", "e", "f"]],
    ["，，早饭 5，", ["早饭 5"]],
    ["收到 1,000", ["收到 1,000"]],
  ])("%j gives %j", (text, clauses) => {
    expect(split_clauses(text)).toEqual(clauses);
  });
});

describe("parse_money_sentence bookings", () => {
  type Case = {
    text: string;
    bookings: Partial<Booking>[];
    uncertainty?: string[];
    added?: string[];
    date?: string;
    vault?: (vault: Vault) => void;
  };
  const cases: Case[] = [
    {
      text: "午餐22.5，打车14.7",
      bookings: [
        { kind: "SPEND", money: "CNY -22.50", from: "未指定账户", to: "餐饮", note: "午餐22.5" },
        { kind: "SPEND", money: "CNY -14.70", from: "未指定账户", to: "出行", note: "打车14.7" },
      ],
      // 餐饮 is the vault's own category; 未指定账户 and 出行 are proposed once each.
      added: ["未指定账户", "出行"],
    },
    {
      text: "今天花了八块，现金付的",
      bookings: [{ kind: "SPEND", money: "CNY -8.00", from: "未指定账户", to: "其他支出", note: "今天花了八块" }],
    },
    {
      text: "打车两次，第一次 14.7，第二次 23",
      bookings: [
        { money: "CNY -14.70", to: "出行", note: "打车 第一次 14.7" },
        { money: "CNY -23.00", to: "出行", note: "打车 第二次 23" },
      ],
    },
    { text: "1,234 元 记账", bookings: [{ money: "CNY -1234.00", to: "其他支出" }] },
    { text: "午餐 25,打车 30", bookings: [{ money: "CNY -25.00", to: "餐饮" }, { money: "CNY -30.00", to: "出行" }] },
    { text: "午饭两千五百块", bookings: [{ money: "CNY -2500.00" }] },
    { text: "午饭两千五块", bookings: [{ money: "CNY -2500.00" }] },
    { text: "午饭 ２２.５", bookings: [{ money: "CNY -22.50" }] },
    { text: "晚饭 5 美元", bookings: [{ money: "USD -5.00", from: "未指定账户", to: "餐饮" }] },
    { text: "早饭 12 现金", bookings: [{ from: "现金", to: "餐饮" }], added: [] },
    { text: "午饭 30 支付宝", bookings: [{ from: "支付宝", to: "餐饮" }], added: ["支付宝"] },
    { text: "晚饭用招行信用卡付了 88", bookings: [{ money: "CNY -88.00", from: "招行信用卡", to: "餐饮" }] },
    {
      text: "招行信用卡付了 50",
      vault: (v) => void v.ledgerAccounts.push({ id: "cmb", name: "招行", kind: "ASSET", asset: "CNY" }),
      bookings: [{ from: "招行信用卡" }],
    },
    { text: "收到工资 8000", bookings: [{ kind: "INCOME", money: "CNY 8000.00", from: "未指定账户", to: "工资" }] },
    { text: "收入 200 元 支付宝", bookings: [{ kind: "INCOME", money: "CNY 200.00", from: "支付宝", to: "其他收入" }] },
    {
      text: "从招行储蓄卡转账到支付宝 500",
      bookings: [{ kind: "TRANSFER", money: "CNY -500.00", from: "招行储蓄卡", to: "支付宝" }],
      added: ["招行储蓄卡", "支付宝"],
    },
    { text: "支付宝转入 招行储蓄卡 300", bookings: [{ kind: "TRANSFER", from: "支付宝", to: "招行储蓄卡" }] },
    {
      text: "博客 VPS 续费 60 元",
      bookings: [{ to: "账单", projectId: "p-blog", resourceId: "s-vps" }],
    },
    { text: "昨天 2025-01-02 午饭 30", bookings: [{ money: "CNY -30.00", date: "2025-03-06" }] },
    { text: "2025-01-02 午饭 30", bookings: [{ money: "CNY -30.00", date: "2025-01-02" }] },
    { text: "昨天晚饭 20", date: "2024-03-01", bookings: [{ date: "2024-02-29" }] },
    { text: "花了 100 元买入基金", bookings: [{ money: "CNY -100.00", to: "其他支出" }] },
    { text: "午饭大概 30 元", bookings: [{ money: "CNY -30.00" }], uncertainty: ["原文金额不精确"] },
    // 5min is the amount token 5m in the raw text, so the 5 booked from it is not found there.
    { text: "打车5min", bookings: [{ money: "CNY -5.00" }], uncertainty: ["CNY 5.00 未在原文中找到"] },
  ];

  it.each(cases)("$text", ({ text, bookings: expected, uncertainty = [], added, date = TODAY, vault: change }) => {
    const vault = base_vault();
    change?.(vault);
    const proposal = parse_money_sentence(text, vault, date);
    expect(bookings(proposal, vault)).toMatchObject(expected);
    expect(bookings(proposal, vault)).toHaveLength(expected.length);
    expect(proposal?.uncertainty).toEqual(uncertainty);
    if (added) expect(added_names(proposal)).toEqual(added);
    expect_bookable(proposal, vault);
  });

  it("books the first sentence on an empty vault with all three accounts proposed", () => {
    const proposal = parse_money_sentence("午餐22.5，打车14.7", {}, TODAY);
    expect(added_names(proposal)).toEqual(["未指定账户", "餐饮", "出行"]);
    expect(actions_of(proposal).map((a) => a.type)).toEqual([
      "account.add",
      "account.add",
      "ledger.add",
      "account.add",
      "ledger.add",
    ]);
    const evidence = actions_of(proposal).flatMap((a) => (a.type === "ledger.add" ? [a.evidence] : []));
    expect(evidence).toEqual(["午餐22.5", "打车14.7"]);
    expect_bookable(proposal, { entities: [], ledgerAccounts: [], transactions: [] });
  });

  it("keeps a derived account's placeholder id for a transfer", () => {
    const proposal = parse_money_sentence("从招行储蓄卡转账到支付宝 500", base_vault(), TODAY);
    const ids = actions_of(proposal).flatMap((a) => (a.type === "account.add" ? [a.account.id] : []));
    expect(ids).toEqual(["asset-account:e-savings:CNY", "asset-account:e-alipay:CNY"]);
  });
});

describe("parse_money_sentence on what it cannot book", () => {
  it.each([
    ["房租还没付", []],
    ["房租还没有付 3000 记账", []],
    ["打算花了 50 元吃饭", []],
    ["买入 BTC 0.1 记账", []],
    ["记账", []],
    ["午饭 20 晚饭 30", ["一句有多笔金额，请拆开或用表单核对"]],
    ["晚饭 30 元 10 元", ["一句有多笔金额，请拆开或用表单核对"]],
    ["午饭 2025-01-02", ["请补充金额与币种"]],
    ["午饭很贵", []],
    ["支付宝转出 200", ["请明确从哪个账户转到哪个账户"]],
    ["现金和支付宝转账 100", ["请明确从哪个账户转到哪个账户"]],
    ["现金和支付宝付了 50", ["这笔用了多个账户，请在预览中选择"]],
    ["午饭 20 20，晚饭 1 2", ["一句有多笔金额，请拆开或用表单核对"]],
  ])("%j books nothing and leaves %j", (text, uncertainty) => {
    const proposal = parse_money_sentence(text, base_vault(), TODAY);
    expect(bookings(proposal, base_vault())).toEqual([]);
    expect(proposal?.uncertainty).toEqual(uncertainty);
  });

  it("leaves two projects open but keeps the accounts already proposed", () => {
    const proposal = parse_money_sentence("博客和网店的域名支出 100 元", base_vault(), TODAY);
    expect(proposal?.uncertainty).toEqual(["项目或资源不唯一，请拆开录入"]);
    expect(actions_of(proposal).map((a) => a.type)).toEqual(["account.add", "account.add"]);
  });

  it("books the other clauses when one is left open", () => {
    const proposal = parse_money_sentence("午饭 20 晚饭 30，打车 15", base_vault(), TODAY);
    expect(bookings(proposal, base_vault())).toMatchObject([{ money: "CNY -15.00", to: "出行" }]);
    expect(proposal?.uncertainty).toEqual(["一句有多笔金额，请拆开或用表单核对"]);
  });

  it.each([
    ["明天开会"],
    ["把旧手机号删掉"],
    [""],
  ])("declines %j", (text) => {
    expect(parse_money_sentence(text, base_vault(), TODAY)).toBeNull();
  });

  it.each([
    ["午饭 12.345", "币种或金额精度无效"],
    ["午饭 0 元", "金额必须大于零"],
  ])("fails the whole parse on %j", (text, message) => {
    expect(refusal(() => parse_money_sentence(text, base_vault(), TODAY))).toBe(message);
  });
});

// Money turned to one of the user's own funds (转到, 转给, 转至, 转账到 and
// a fund named after it) is a transfer: booked between two accounts the vault
// holds, else left open with a question, never booked as a spend. Money
// turned to anyone else (转给房东) is a payment.
describe("parse_money_sentence on money turned to a fund", () => {
  const UNCLEAR = ["请明确从哪个账户转到哪个账户"];
  const BANKS: AccountInput[] = [
    { id: "cmb", name: "招行", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
    { id: "alipay", name: "支付宝", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
    { id: "icbc", name: "工行", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
  ];
  const with_banks = (): Vault => ({ entities: [], ledgerAccounts: BANKS.map((account) => ({ ...account })), transactions: [] });
  const without_banks = (): Vault => ({ entities: [], ledgerAccounts: [], transactions: [] });

  type Row = { text: string; banks: Partial<Booking>[]; none: Partial<Booking>[]; none_uncertainty: string[] };
  const cmb_to_alipay = { kind: "TRANSFER", money: "CNY -500.00", from: "招行", to: "支付宝" };
  const rows: Row[] = [
    { text: "从招行转到支付宝 500 元", banks: [cmb_to_alipay], none: [], none_uncertainty: UNCLEAR },
    { text: "从招行转到支付宝500元", banks: [cmb_to_alipay], none: [], none_uncertainty: UNCLEAR },
    { text: "招行转给支付宝 500", banks: [cmb_to_alipay], none: [], none_uncertainty: UNCLEAR },
    { text: "从招行转至支付宝500", banks: [cmb_to_alipay], none: [], none_uncertainty: UNCLEAR },
    { text: "从招行转至 支付宝 500 元", banks: [cmb_to_alipay], none: [], none_uncertainty: UNCLEAR },
    { text: "从招行转账到支付宝 500 元", banks: [cmb_to_alipay], none: [], none_uncertainty: UNCLEAR },
    {
      text: "支付宝转到招行 200",
      banks: [{ kind: "TRANSFER", money: "CNY -200.00", from: "支付宝", to: "招行" }],
      // 招行 is no fund of this vault: the money went to someone, paid from 支付宝.
      none: [{ kind: "SPEND", money: "CNY -200.00", from: "支付宝", to: "其他支出" }],
      none_uncertainty: [],
    },
    {
      // No 支付 in it: 转到 alone makes the rules read it.
      text: "从工行转到招行 500 元",
      banks: [{ kind: "TRANSFER", money: "CNY -500.00", from: "工行", to: "招行" }],
      none: [{ kind: "SPEND", money: "CNY -500.00", from: "未指定账户", to: "其他支出" }],
      none_uncertainty: [],
    },
    { text: "从招行转到现金 500", banks: [], none: [], none_uncertainty: UNCLEAR },
  ];

  it.each(rows)("$text", ({ text, banks, none, none_uncertainty }) => {
    for (const [vault, expected, uncertainty] of [
      [with_banks(), banks, banks.length > 0 ? [] : UNCLEAR],
      [without_banks(), none, none_uncertainty],
    ] as const) {
      const proposal = parse_money_sentence(text, vault, TODAY);
      expect(bookings(proposal, vault)).toEqual(expected.map((booking) => expect.objectContaining(booking)));
      expect(proposal?.uncertainty).toEqual(uncertainty);
      expect_bookable(proposal, vault);
    }
  });

  it("books the transfer between the vault's own accounts without proposing any", () => {
    const proposal = parse_money_sentence("从招行转到支付宝 500 元", with_banks(), TODAY);
    expect(added_names(proposal)).toEqual([]);
    expect(actions_of(proposal).map((action) => action.type)).toEqual(["ledger.add"]);
  });

  it.each([
    ["用微信转给房东 3000 元", "微信"],
    ["转给房东 3000 元", "未指定账户"],
  ])("%j is a spend of CNY 3000 from %s", (text, from) => {
    for (const vault of [with_banks(), without_banks()]) {
      const proposal = parse_money_sentence(text, vault, TODAY);
      expect(bookings(proposal, vault)).toEqual([expect.objectContaining({ kind: "SPEND", money: "CNY -3000.00", from, to: "其他支出" })]);
      expect(proposal?.uncertainty).toEqual([]);
      expect_bookable(proposal, vault);
    }
  });

  it.each([["从工行转到招行"], ["转给房东"], ["转至支付宝"]])("reads %j but books nothing: it holds no amount", (text) => {
    const proposal = parse_money_sentence(text, with_banks(), TODAY);
    expect(proposal?.financeActions).toEqual([]);
    expect(proposal?.uncertainty).toEqual([]);
  });
});

// A clause that only plans books nothing, and the reading says it met one:
// a plan word, a reminder, or a time after the reference date (TODAY,
// 2025-03-07, unless the row gives another). A date on or before it, or a
// text that is no real date, is no plan.
describe("read_money_sentence on plans, reminders and later times", () => {
  it.each([
    // Planned: nothing booked from the clause.
    { text: "明天续费域名 60 元", notes: [], planned: true },
    { text: "后天续费 VPS 60 元", notes: [], planned: true },
    { text: "下周三续费阿里云服务器 299 元", notes: [], planned: true },
    { text: "下周日续费 30 元", notes: [], planned: true },
    { text: "下个月续费 88 元", notes: [], planned: true },
    { text: "下月续费 88 元", notes: [], planned: true },
    { text: "明年续费 999 元", notes: [], planned: true },
    { text: "2025-03-08 续费 60 元", notes: [], planned: true },
    { text: "２０２５-０３-０８ 续费 60 元", notes: [], planned: true },
    { text: "2025-04 续费 60 元", notes: [], planned: true },
    { text: "Netflix 续费到 2027 年 8 月，之后不续", notes: [], planned: true },
    { text: "2025年3月9日续费60元", notes: [], planned: true },
    { text: "3 月 8 日续费 60 元", notes: [], planned: true },
    { text: "12月1日续费60元", notes: [], planned: true },
    { text: "提醒我续费 30 元", notes: [], planned: true },
    { text: "不要提醒我续费 30 元", notes: [], planned: true },
    { text: "准备续费 30 元", notes: [], planned: true },
    { text: "打算花了 50 元吃饭", notes: [], planned: true },
    // One clause planned, the others booked.
    { text: "午餐 30，明天提醒我续费", notes: ["午餐 30"], planned: true },
    {
      text: "新邮箱 Kumo，用它注册了论坛账号 Kumo 论坛，月费 10，12 月 15 日提醒我续费",
      date: "2026-12-17",
      notes: ["月费 10"],
      planned: true,
    },
    // No later time: booked as before.
    { text: "2025-03-07 续费 60 元", notes: ["2025-03-07 续费 60 元"], planned: false },
    { text: "2025-03 续费 60 元", notes: ["2025-03 续费 60 元"], planned: false },
    { text: "2024 年 12 月续费 60 元", notes: ["2024 年 12 月续费 60 元"], planned: false },
    { text: "3 月 6 日续费 60 元", notes: ["3 月 6 日续费 60 元"], planned: false },
    // Its "3 月 8 日" belongs to 2024, not to the reference year.
    { text: "2024 年 3 月 8 日续费 60 元", notes: ["2024 年 3 月 8 日续费 60 元"], planned: false },
    // "M 月 D 日" is taken in the reference year, even across the new year.
    { text: "1 月 1 日续费 60 元", date: "2025-12-31", notes: ["1 月 1 日续费 60 元"], planned: false },
    { text: "2 月 30 日续费 60 元", notes: ["2 月 30 日续费 60 元"], planned: false },
    { text: "13 月 1 日续费 60 元", notes: ["13 月 1 日续费 60 元"], planned: false },
    { text: "今天续费 60 元", notes: ["今天续费 60 元"], planned: false },
    // A denial books nothing but plans nothing either.
    { text: "房租还没有付 3000 记账", notes: [], planned: false },
  ])("$text: books $notes, planned $planned", ({ text, date = TODAY, notes, planned }) => {
    const vault = base_vault();
    const reading = read_money_sentence(text, vault, date);
    expect(bookings(reading?.proposal ?? null, vault).map((booking) => booking.note)).toEqual(notes);
    expect((reading?.planned ?? []).length > 0).toBe(planned);
  });

  it.each([
    { text: "午餐 30，明天提醒我交电费", planned: ["明天提醒我交电费"] },
    { text: "Netflix 续费到 2027 年 8 月，月费 15.49 美元", planned: ["Netflix 续费到 2027 年 8 月"] },
    { text: "明天续费域名 60 元， 午餐 30，下周提醒我交电费", planned: ["明天续费域名 60 元", "下周提醒我交电费"] },
    { text: "午餐 22.5", planned: [] },
    { text: "房租还没有付 3000 记账", planned: [] },
    { text: "撤销刚才那笔，明天提醒我", planned: [] },
  ])("$text: names the skipped clauses $planned in order", ({ text, planned }) => {
    expect(read_money_sentence(text, base_vault(), TODAY)?.planned).toEqual(planned);
  });

  it("gives the same proposal through parse_money_sentence", () => {
    const proposal = parse_money_sentence("午餐 30，下周三续费 299 元", base_vault(), TODAY);
    expect(bookings(proposal, base_vault())).toMatchObject([{ money: "CNY -30.00", note: "午餐 30", date: TODAY }]);
    expect(proposal?.uncertainty).toEqual([]);
  });
});

describe("parse_money_sentence reversals", () => {
  function ledger_vault(): Vault {
    const vault = base_vault();
    const spend = (id: string, extra = {}) => tx(id, "SPEND", [leg("cash", "-5.00"), leg("food", "5.00")], extra);
    vault.transactions = [
      spend("t-old"),
      spend("t-latest"),
      spend("t-reversed"),
      spend("t-secret", { privacy: "SECRET" }),
      tx("r-1", "SPEND", [leg("cash", "5.00"), leg("food", "-5.00")], { reversalOf: "t-reversed" }),
    ];
    return vault;
  }

  it("reverses the latest transaction that is no reversal, not reversed and not SECRET", () => {
    const proposal = parse_money_sentence("撤销刚才那笔午饭 5 元", ledger_vault(), TODAY);
    expect(proposal?.financeActions).toEqual([
      {
        type: "ledger.reverse",
        transactionId: "t-latest",
        id: expect.stringMatching(/^tx-/),
        idempotencyKey: expect.stringMatching(/^reverse-/),
        occurredAt: TODAY,
      },
    ]);
    expect(proposal?.uncertainty).toEqual([]);
    expect_bookable(proposal, ledger_vault());
  });

  it.each([
    ["冲正", [], ["没有可冲正的流水"]],
    ["不要冲正", [], []],
    ["别撤销刚才的", [], []],
  ])("%j with nothing to reverse gives %j and %j", (text, actions, uncertainty) => {
    const proposal = parse_money_sentence(text, base_vault(), TODAY);
    expect(proposal?.financeActions).toEqual(actions);
    expect(proposal?.uncertainty).toEqual(uncertainty);
  });

  it("books instead of reversing when the text refuses the reversal", () => {
    const proposal = parse_money_sentence("不冲正，午饭 5 元", ledger_vault(), TODAY);
    expect(bookings(proposal, ledger_vault())).toMatchObject([{ money: "CNY -5.00" }]);
  });
});

describe("parse_money_sentence with names that are special elsewhere", () => {
  function odd_vault(): Vault {
    const vault = base_vault();
    vault.ledgerAccounts.push(
      { id: "__proto__", name: "__proto__", kind: "ASSET", asset: "CNY" },
      { id: "constructor", name: "constructor", kind: "EXPENSE" },
      { id: "paren", name: "(", kind: "ASSET", asset: "CNY" },
      { id: "plus", name: "a+b", kind: "ASSET", asset: "CNY" },
    );
    return vault;
  }

  it.each([
    ["__proto__ 花了 30 元 constructor", { from: "__proto__", to: "constructor" }],
    ["(转账到a+b 100", { kind: "TRANSFER", from: "(", to: "a+b" }],
    ["a+b 转出给 ( 100", { kind: "TRANSFER", from: "a+b", to: "(" }],
    ["ab 花了 30 元", { from: "未指定账户" }],
  ])("%j books %j", (text, booking) => {
    const vault = odd_vault();
    const proposal = parse_money_sentence(text, vault, TODAY);
    expect(bookings(proposal, vault)).toMatchObject([booking]);
    expect_bookable(proposal, vault);
  });
});
