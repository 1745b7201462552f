// Bookkeeping entries and ledger queries through a model.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clear_cloud_request_cache, entries_to_proposal, ledger_context, parse_ledger_query, parse_ledger_text } from "../../src/lib/ai";
import type { FinanceAction } from "../../src/lib/money";
import { CLOUD, OLLAMA, entity, fake_env, scripted_model, vault } from "./fakes";

const NOW = "2025-05-01T10:00:00.000Z";
const snapshot = vault({
  entities: [entity("p1", "官网项目", "Project"), entity("o1", "订单A", "Order"), entity("x1", "秘密项目", "Project", { privacy: "SECRET" }), entity("g1", "Gmail", "Email")],
  ledgerAccounts: [
    { id: "wx", name: "微信", kind: "ASSET", asset: "CNY" },
    { id: "card", name: "招行卡", kind: "ASSET", asset: "CNY" },
    { id: "usd", name: "美元户", kind: "ASSET", asset: "USD" },
  ],
});

function entry(extra: Record<string, unknown> = {}) {
  return { kind: "SPEND", amount: { amount: "22.50", asset: "CNY" }, note: "", evidence: "午餐22.5", ...extra };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2025-05-01T10:00:00"));
});
afterEach(() => vi.useRealTimers());

describe("ledger_context", () => {
  it("shows the accounts the text names, every category and the unassigned account, and no SECRET entity", () => {
    const context = ledger_context(fake_env(), snapshot, "用微信付了午餐");
    expect(context.accounts.map((a) => a.id)).toEqual(["wx", "unassigned:CNY", "expense:0", "expense:8", "income:2"]);
    expect(context.entities.map((e) => e.id)).toEqual(["p1", "o1"]);
    expect(context.entities[0]).toEqual({ id: "p1", name: "官网项目", type: "Project", status: "ACTIVE", fieldKeys: [] });
  });
});

describe("entries_to_proposal", () => {
  const text = "午餐22.5用微信，2025年4月官网项目收入100";
  const context = ledger_context(fake_env(), snapshot, text);
  const run = (entries: unknown[], uncertainty: string[] = []) =>
    entries_to_proposal(fake_env(), { entries, uncertainty }, text, snapshot, context);

  it("books each entry, a month as its first day with month precision and no date as today", () => {
    const proposal = run([
      entry({ accountId: "wx", categoryName: "餐饮" }),
      entry({ kind: "INCOME", amount: { amount: "100.00", asset: "CNY" }, occurredAt: "2025-04", projectId: "p1", evidence: "官网项目收入100" }),
    ]);
    const added = (proposal.financeActions ?? []).filter((a): a is Extract<FinanceAction, { type: "ledger.add" }> => a.type === "ledger.add");
    expect(added.map((a) => [a.transaction.occurredAt, a.transaction.precision, a.evidence])).toEqual([
      ["2025-05-01", undefined, "午餐22.5"],
      ["2025-04-01", "month", "官网项目收入100"],
    ]);
    expect(added[0]?.transaction.legs.map((l) => [l.accountId, l.money.amount])).toEqual([["wx", "-22.50"], ["expense:0", "22.50"]]);
    expect(added[1]?.transaction.legs.map((l) => [l.accountId, l.money.amount, l.projectId])).toEqual([
      ["unassigned:CNY", "100.00", undefined], ["income:2", "-100.00", "p1"],
    ]);
    expect(Object.keys(added[1]?.transaction ?? {}).slice(0, 4)).toEqual(["id", "occurredAt", "precision", "kind"]);
  });

  it("keeps only the model's doubts about amounts and directions, each once", () => {
    const doubts = ["金额不确定", "缺少账户", "请确认日期", "金额不确定", "转账方向不明", "Maybe a tip?", "Which category?"];
    expect(run([], doubts).uncertainty).toEqual(["金额不确定", "转账方向不明", "Maybe a tip?"]);
  });

  it("refuses what the page did not show or the text does not say, and skips a transfer without both accounts", () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ accountId: "nope" }, "模型引用了不存在的账户"],
      [{ counterId: "usd" }, "模型引用了不存在的账户"],
      [{ projectId: "x1" }, "模型引用了不存在的项目、资源或订单"],
      [{ orderId: "g1" }, "模型引用了不存在的项目、资源或订单"],
      [{ evidence: "晚餐30" }, "金额提案缺少原文依据"],
      [{ accountName: "支付宝" }, "账户名称未在原文中找到"],
    ];
    for (const [change, message] of cases) expect(() => run([entry(change)])).toThrow(message);
    const skipped = run([entry({ kind: "TRANSFER", accountId: "wx" }), entry()]);
    expect(skipped.uncertainty).toEqual(["转账需要选择转出和转入账户"]);
    expect(skipped.financeActions).toHaveLength(1);
    expect(() => run([entry({ amount: { amount: "1.001", asset: "CNY" } })])).toThrow();
  });

  it("adds the accounts a new account name needs, through the engine", () => {
    const proposal = entries_to_proposal(fake_env(), { entries: [entry({ accountName: "微信零钱" })], uncertainty: [] }, "午餐22.5 微信零钱", snapshot, context);
    expect(proposal.financeActions?.map((a) => a.type)).toEqual(["account.add", "ledger.add"]);
  });
});

describe("parse_ledger_text and parse_ledger_query", () => {
  beforeEach(() => clear_cloud_request_cache());

  it("sends one request with the ledger system message and the context", async () => {
    const model = scripted_model({ entries: [entry()], uncertainty: [] });
    const proposal = await parse_ledger_text(fake_env(), OLLAMA, "午餐22.5", snapshot, model.transport, NOW);
    expect(model.transport).toHaveBeenCalledTimes(1);
    const [system, user] = model.requests[0]?.messages ?? [];
    expect(system?.content.startsWith("提取已发生的每笔收支，供用户编辑后保存。")).toBe(true);
    expect(system?.content).toContain("支持币种：CNY,USD,HKD,TWD,EUR,GBP,SGD,AUD,CAD,JPY,KRW,BTC,ETH,USDT。只输出 schema 对应 JSON。\nJSON Schema: {");
    expect(Object.keys(JSON.parse(user?.content ?? ""))).toEqual(["text", "now", "accounts", "entities"]);
    expect(proposal.financeActions).toHaveLength(1);
  });

  it("refuses a secret in the text before any request, model or cloud", async () => {
    for (const config of [OLLAMA, CLOUD]) {
      const env = fake_env();
      const model = scripted_model();
      await expect(parse_ledger_text(env, config, "卡号 6222020200112233445 付了", snapshot, model.transport, NOW)).rejects.toThrow(/请移除密码/);
      await expect(parse_ledger_query(env, config, "token=abc 的支出", snapshot, model.transport, NOW)).rejects.toThrow(/请移除密码/);
      expect(model.transport).not.toHaveBeenCalled();
      expect(env.invoke).not.toHaveBeenCalled();
    }
  });

  it("through the cloud: reconciles the accounts, marks the numbers unreviewed and adds the amount checks", async () => {
    const env = fake_env({
      invoke: () => ({ result: { entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [], financeActions: [] } }),
      engine: { page_check_amount_evidence: () => ["金额 9 未在原文中找到"] },
    });
    const proposal = await parse_ledger_text(env, CLOUD, "午餐22.5", snapshot, scripted_model().transport, NOW);
    expect(proposal).toMatchObject({ numbersReviewed: false, financeActions: [], uncertainty: ["金额 9 未在原文中找到"] });
    const body = (env.invoke.mock.calls[0]?.[1] as { body: Record<string, unknown> }).body;
    expect(body).toMatchObject({ kind: "ledger", text: "午餐22.5", relations: [], events: [] });
    expect((body.ledgerAccounts as unknown[]).length).toBeGreaterThan(0);
  });

  it("checks the ledger query against the context", async () => {
    const query = { from: "2025-04-01", to: "2025-04-30", projectId: "p1", accountId: "", search: "", metric: "profit", groupBy: "project" };
    const ask = (reply: unknown) => parse_ledger_query(fake_env(), OLLAMA, "上月官网项目利润", snapshot, scripted_model(reply).transport, NOW);
    expect(await ask(query)).toEqual(query);
    for (const bad of [{ from: "2025-05-01" }, { projectId: "o1" }, { projectId: "x1" }, { accountId: "usd" }]) {
      await expect(ask({ ...query, ...bad })).rejects.toThrow("查询条件无效");
    }
    const model = scripted_model(query);
    await parse_ledger_query(fake_env(), OLLAMA, "上月官网项目利润", snapshot, model.transport, NOW);
    expect(model.requests[0]?.messages[0]?.content.startsWith("将问题转换为账本筛选条件 JSON，不回答问题，不生成金额或 SQL。")).toBe(true);
  });
});
