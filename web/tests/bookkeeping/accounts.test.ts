// Candidate accounts, finding or proposing the account a name denotes, and
// binding a proposal's accounts to the vault.
import { describe, expect, it } from "vitest";
import {
  list_candidate_accounts,
  reconcile_proposed_accounts,
  resolve_account,
} from "../../src/lib/bookkeeping";
import type { Account, AccountInput, FinanceActionInput } from "../../src/lib/money";
import { leg, refusal, tx } from "../money/fixtures";
import { base_vault, entity, field, ids_of, type Vault } from "./fixtures";

const DEFAULT_IDS = [
  "unassigned:CNY",
  ...[1, 2, 3, 4, 5, 6, 7, 8].map((index) => `expense:${index}`),
  "income:0",
  "income:1",
  "income:2",
  "opening-equity",
];

describe("list_candidate_accounts", () => {
  it("lists vault accounts, then derived ones, then the defaults the vault lacks", () => {
    const accounts = list_candidate_accounts(base_vault());
    // 餐饮 is in the vault with the same kind, name and (no) asset, so expense:0 is not added.
    expect(ids_of(accounts)).toEqual([
      "cash",
      "food",
      "asset-account:e-alipay:CNY",
      "asset-account:e-savings:CNY",
      "asset-account:e-card:CNY",
      "asset-account:e-pp:CNY",
      ...DEFAULT_IDS,
    ]);
    expect(accounts[4]).toEqual({
      id: "asset-account:e-card:CNY",
      name: "招行信用卡",
      kind: "LIABILITY",
      asset: "CNY",
      entityRef: "e-card",
      privacy: "PRIVATE",
    });
    expect(accounts[3]?.kind).toBe("ASSET");
  });

  it("derives a USD account only for the card held in USD and the entities without a currency", () => {
    const ids = ids_of(list_candidate_accounts(base_vault(), "USD"));
    expect(ids).toContain("asset-account:e-usd:USD");
    expect(ids).toContain("asset-account:e-alipay:USD");
    expect(ids).toContain("unassigned:USD");
    expect(ids).not.toContain("unassigned:CNY");
  });

  type Case = [label: string, change: (vault: Vault) => void, present: boolean];
  const derivation: Case[] = [
    ["a wallet by its name", () => undefined, true],
    ["a wallet by a SECRET platform field", (v) => void (v.entities[3] = entity("e-pp", "海外收款", "Website Account", { fields: [field("platform", "PayPal", "SECRET")] })), false],
    ["a wallet word in a service field, any case", (v) => void (v.entities[3] = entity("e-pp", "海外收款", "Generic", { fields: [field("service", "WeChat Pay")] })), true],
    ["a wallet word on an entity of another category", (v) => void (v.entities[3] = entity("e-pp", "PayPal 邮箱", "Email")), false],
    ["an archived card", (v) => void (v.entities[3] = entity("e-pp", "卡", "Payment Card", { status: "ARCHIVED" })), false],
    ["a card in lower-case currency text", (v) => void (v.entities[3] = entity("e-pp", "卡", "Payment Card", { fields: [field("currency", "usd")] })), true],
    ["a card whose currency field is SECRET", (v) => void (v.entities[3] = entity("e-pp", "卡", "Payment Card", { fields: [field("currency", "USD", "SECRET")] })), true],
    ["an entity the vault books by reference", (v) => void v.ledgerAccounts.push({ id: "pp", name: "别名", kind: "ASSET", asset: "CNY", entityRef: "e-pp" }), false],
    ["an entity the vault books by name", (v) => void v.ledgerAccounts.push({ id: "pp", name: "海外收款", kind: "LIABILITY", asset: "CNY" }), false],
    ["an entity the vault books in another asset only", (v) => void v.ledgerAccounts.push({ id: "pp", name: "海外收款", kind: "ASSET", asset: "USD" }), true],
  ];

  it.each(derivation)("derivation for %s: %s", (_label, change, present) => {
    const vault = base_vault();
    change(vault);
    expect(ids_of(list_candidate_accounts(vault)).includes("asset-account:e-pp:CNY")).toBe(present);
  });

  it("passes over SECRET and archived vault accounts and lets them not block a default", () => {
    const vault = base_vault();
    vault.ledgerAccounts.push(
      { id: "hidden", name: "工资", kind: "INCOME", privacy: "SECRET" },
      { id: "old", name: "出行", kind: "EXPENSE", archived: true },
    );
    const ids = ids_of(list_candidate_accounts(vault));
    expect(ids).not.toContain("hidden");
    expect(ids).not.toContain("old");
    expect(ids).toContain("income:0");
    expect(ids).toContain("expense:1");
  });

  it("treats names such as __proto__, constructor, ( and a+b as ordinary names", () => {
    const vault = base_vault();
    vault.entities.push(entity("__proto__", "__proto__", "Bank Account"), entity("constructor", "constructor", "Payment Card"));
    vault.ledgerAccounts.push(
      { id: "p1", name: "(", kind: "ASSET", asset: "CNY" },
      { id: "p2", name: "a+b", kind: "ASSET", asset: "CNY", entityRef: "constructor" },
    );
    const ids = ids_of(list_candidate_accounts(vault));
    expect(ids).toContain("asset-account:__proto__:CNY");
    expect(ids).not.toContain("asset-account:constructor:CNY");
    expect(ids).toContain("p1");
  });
});

function adds(actions: FinanceActionInput[]): AccountInput[] {
  return actions.flatMap((action) => (action.type === "account.add" ? [action.account] : []));
}

describe("resolve_account", () => {
  it("finds a vault account by id or name and proposes nothing", () => {
    const vault = base_vault();
    const actions: FinanceActionInput[] = [];
    expect(resolve_account(vault, actions, "cash", "ASSET", "CNY", "未指定账户").id).toBe("cash");
    expect(resolve_account(vault, actions, " 餐饮 ", "EXPENSE", "CNY", "其他支出").id).toBe("food");
    expect(actions).toEqual([]);
  });

  it("proposes a new account for an unknown name, once, with a fresh id", () => {
    const vault = base_vault();
    const actions: FinanceActionInput[] = [];
    const first = resolve_account(vault, actions, "", "EXPENSE", "CNY", "学费");
    const again = resolve_account(vault, actions, "学费", "EXPENSE", "CNY", "其他支出");
    expect(first).toEqual({ id: expect.stringMatching(/^account-[0-9a-f-]{36}$/), name: "学费", kind: "EXPENSE", privacy: "PRIVATE" });
    expect(again.id).toBe(first.id);
    expect(adds(actions)).toEqual([first]);
    const wallet = resolve_account(vault, actions, "零钱", "ASSET", "USD", "未指定账户");
    expect(wallet).toMatchObject({ name: "零钱", kind: "ASSET", asset: "USD" });
  });

  it("turns a placeholder into a proposed account with its own id and entity", () => {
    const actions: FinanceActionInput[] = [];
    const card = resolve_account(base_vault(), actions, "asset-account:e-card:CNY", "ASSET", "CNY", "未指定账户");
    expect(card).toMatchObject({ name: "招行信用卡", kind: "LIABILITY", asset: "CNY", entityRef: "e-card" });
    expect(card.id).toMatch(/^account-/);
    const default_category = resolve_account(base_vault(), actions, "expense:1", "EXPENSE", "CNY", "其他支出");
    expect(default_category).toMatchObject({ name: "出行", kind: "EXPENSE" });
    expect(default_category.id).toMatch(/^account-/);
    expect(adds(actions).map((a) => a.id)).toEqual([card.id, default_category.id]);
  });

  it("uses an equal vault account for a placeholder of the same entity", () => {
    const vault = base_vault();
    vault.ledgerAccounts.push({ id: "alipay", name: "我的支付宝", kind: "ASSET", asset: "CNY", entityRef: "e-alipay" });
    const actions: FinanceActionInput[] = [];
    // The derived account is not offered any more, but the name still finds the entity's account.
    expect(resolve_account(vault, actions, "我的支付宝", "ASSET", "CNY", "").id).toBe("alipay");
    expect(actions).toEqual([]);
  });

  it.each([
    ["an id of another kind", "food", "ASSET", "账户或分类不匹配"],
    ["an id in another asset", "cash", "ASSET", "账户或分类不匹配", "USD"],
    ["a name shared by two vault accounts", "钱包", "ASSET", "请选择具体账户：钱包"],
  ])("refuses %s", (_label, key, kind, message, asset = "CNY") => {
    const vault = base_vault();
    vault.ledgerAccounts.push(
      { id: "w1", name: "钱包", kind: "ASSET", asset: "CNY" },
      { id: "w2", name: "钱包", kind: "LIABILITY", asset: "CNY" },
    );
    expect(refusal(() => resolve_account(vault, [], key, kind as Account["kind"], asset, "x"))).toBe(message);
  });

  it("prefers vault accounts over derived ones of the same name", () => {
    const vault = base_vault();
    vault.ledgerAccounts.push({ id: "mine", name: "支付宝", kind: "ASSET", asset: "CNY" });
    // The vault account blocks the derived one by name, so there is no ambiguity.
    expect(resolve_account(vault, [], "支付宝", "ASSET", "CNY", "").id).toBe("mine");
  });

  it.each(["__proto__", "constructor", "(", "a+b"])("finds and creates accounts named %s", (name) => {
    const vault = base_vault();
    const actions: FinanceActionInput[] = [];
    const created = resolve_account(vault, actions, name, "EXPENSE", "CNY", "其他支出");
    expect(created.name).toBe(name);
    expect(resolve_account(vault, actions, name, "EXPENSE", "CNY", "其他支出").id).toBe(created.id);
    vault.ledgerAccounts.push({ id: name, name, kind: "ASSET", asset: "CNY" });
    expect(resolve_account(vault, [], name, "ASSET", "CNY", "").id).toBe(name);
  });
});

describe("reconcile_proposed_accounts", () => {
  function spend(account: string, category: string, amount = "10.00") {
    return {
      type: "ledger.add" as const,
      transaction: tx("t-new", "SPEND", [leg(account, `-${amount}`), leg(category, amount)]),
      evidence: "午饭 10",
    };
  }

  it("books placeholder legs on equal vault accounts or on newly proposed ones", () => {
    const vault = base_vault();
    const actions: FinanceActionInput[] = [spend("unassigned:CNY", "expense:0"), spend("asset-account:e-card:CNY", "expense:1")];
    const result = reconcile_proposed_accounts(vault, actions);
    const added = adds(result);
    expect(added.map((a) => a.name)).toEqual(["未指定账户", "招行信用卡", "出行"]);
    expect(added[1]).toMatchObject({ kind: "LIABILITY", entityRef: "e-card" });
    const legs = result.flatMap((a) => (a.type === "ledger.add" ? a.transaction.legs.map((l) => l.accountId) : []));
    // expense:0 is 餐饮, which the vault holds as "food".
    expect(legs).toEqual([added[0]?.id, "food", added[1]?.id, added[2]?.id]);
    expect(result.slice(0, 3).every((a) => a.type === "account.add")).toBe(true);
    // The input is left as it was.
    expect(actions[0]).toEqual(spend("unassigned:CNY", "expense:0"));
  });

  it("replaces a proposed account that the vault already holds and drops accounts no leg books", () => {
    const vault = base_vault();
    const actions: FinanceActionInput[] = [
      { type: "account.add", account: { id: "new-cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" } },
      { type: "account.add", account: { id: "unused", name: "闲置", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" } },
      { type: "account.add", account: { id: "food", name: "餐饮", kind: "EXPENSE" } },
      spend("new-cash", "food"),
    ];
    const result = reconcile_proposed_accounts(vault, actions);
    expect(result).toHaveLength(1);
    expect(result[0]?.type === "ledger.add" && result[0].transaction.legs.map((l) => l.accountId)).toEqual(["cash", "food"]);
  });

  it.each([
    [
      "a proposed account whose vault twin has changed",
      [{ type: "account.add", account: { id: "cash", name: "现金钱包", kind: "ASSET", asset: "CNY" } }],
      "账户已更新，请重新选择：现金",
    ],
    ["a leg on an account that is nowhere", [spend("ghost", "food")], "流水引用了不存在的账户"],
  ])("refuses %s", (_label, actions, message) => {
    expect(refusal(() => reconcile_proposed_accounts(base_vault(), actions as FinanceActionInput[]))).toBe(message);
  });
});
