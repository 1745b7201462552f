// Bookkeeping and ledger queries through a model. The model sees only the
// accounts the text can mean (those it names, every category, and the
// unassigned account) and a few projects, orders and resources; its entries
// become a proposal of finance actions built by the page's own ledger rules,
// and anything it refers to that the page did not show it is refused.
import {
  ASSETS,
  build_entry_transaction,
  read_form,
  today,
  type AccountKind,
  type FinanceAction,
  type Transaction,
} from "../money";
import { ordered_transaction } from "../money/transaction_build";
import { PageProposalSchema, type PageProposal } from "../records/proposal_schema";
import type { AiEnv, AiSnapshot } from "./engine";
import { cloud_ai_request, type CloudAiRequestBody } from "./cloud";
import { LEDGER_QUERY_SYSTEM_PROMPT, LEDGER_SYSTEM_PROMPT } from "./prompts";
import { LedgerEntriesSchema, LedgerQuerySchema, json_schema_of, type LedgerEntry } from "./schemas";
import { refuse_secret_text } from "./secret_text";
import { effective_settings, type AiConfig } from "./settings";
import type { ModelTransport } from "./transport";
import type { LedgerQuery } from "../analytics/query";
import { is_secret } from "../records/records.ts";

export interface ContextAccount {
  id: string;
  name: string;
  kind: AccountKind;
  asset?: string;
}

export interface ContextEntity {
  id: string;
  name: string;
  type: string;
  status: string;
  fieldKeys: string[];
}

export interface LedgerContext {
  accounts: ContextAccount[];
  entities: ContextEntity[];
}

const UNASSIGNED_ACCOUNT = "未指定账户";
const CONTEXT_CATEGORIES = new Set(["Project", "Order", "Subscription", "Server", "Domain"]);
const MAX_CONTEXT_ENTITIES = 12;

export function ledger_context(env: AiEnv, snapshot: AiSnapshot, text: string): LedgerContext {
  const accounts = env.engine
    .list_candidate_accounts(snapshot)
    .filter(
      (account) =>
        text.includes(account.name) ||
        (account.kind !== "ASSET" && account.kind !== "LIABILITY") ||
        account.name === UNASSIGNED_ACCOUNT,
    )
    .map((account) => ({
      id: account.id,
      name: account.name,
      kind: account.kind,
      ...(account.asset === undefined ? {} : { asset: account.asset }),
    }));
  const entities = snapshot.entities
    .filter((entity) => !is_secret(entity) && CONTEXT_CATEGORIES.has(entity.category))
    .slice(0, MAX_CONTEXT_ENTITIES)
    .map((entity) => ({ id: entity.id, name: entity.name, type: entity.category, status: entity.status, fieldKeys: [] }));
  return { accounts, entities };
}

const KEEP_WORDS = ["金额", "币种", "模糊", "不精确", "转账", "方向"];
const DROP_WORDS = ["账户", "accountid", "counterid", "日期", "occurredat", "分类", "category", "计划", "打算", "交易买卖"];

/** The model's doubts worth showing: about amounts and directions, or about nothing the page fills in itself. */
function kept_uncertainties(uncertainties: readonly string[]): string[] {
  const kept = new Set<string>();
  for (const text of uncertainties) {
    const lower = text.toLowerCase();
    if (KEEP_WORDS.some((word) => lower.includes(word)) || !DROP_WORDS.some((word) => lower.includes(word))) kept.add(text);
  }
  return [...kept];
}

function entry_date(entry: LedgerEntry): { date: string; month: boolean } {
  if (entry.occurredAt === "") return { date: today(), month: false };
  if (entry.occurredAt.length === 7) return { date: `${entry.occurredAt}-01`, month: true };
  return { date: entry.occurredAt, month: false };
}

export function entries_to_proposal(
  env: AiEnv,
  reply: unknown,
  text: string,
  snapshot: AiSnapshot,
  context: LedgerContext,
): PageProposal {
  const { entries, uncertainty } = read_form(LedgerEntriesSchema, reply);
  const proposal: PageProposal = { ...env.engine.empty_proposal(), financeActions: [] };
  const actions = proposal.financeActions as FinanceAction[];
  proposal.uncertainty.push(...kept_uncertainties(uncertainty));
  const context_entities = new Set(context.entities.map((entity) => entity.id));

  for (const entry of entries) {
    const asset = entry.amount.asset;
    const candidates = new Set(env.engine.list_candidate_accounts(snapshot, asset).map((account) => account.id));
    for (const id of [entry.accountId, entry.counterId]) {
      if (id !== "" && !candidates.has(id)) throw new Error("模型引用了不存在的账户");
    }
    if (entry.kind === "TRANSFER" && (entry.accountId === "" || entry.counterId === "")) {
      proposal.uncertainty.push("转账需要选择转出和转入账户");
      continue;
    }
    for (const id of [entry.projectId, entry.resourceId, entry.orderId]) {
      if (id !== "" && !context_entities.has(id)) throw new Error("模型引用了不存在的项目、资源或订单");
    }
    if (!text.includes(entry.evidence)) throw new Error("金额提案缺少原文依据");
    if (entry.accountName !== "" && !text.includes(entry.accountName)) throw new Error("账户名称未在原文中找到");

    const paying = env.engine.resolve_account(snapshot, actions, entry.accountId || entry.accountName, "ASSET", asset, UNASSIGNED_ACCOUNT);
    const counter_name = entry.counterId || entry.categoryName;
    const counter =
      entry.kind === "TRANSFER"
        ? env.engine.resolve_account(snapshot, actions, counter_name, "ASSET", asset, UNASSIGNED_ACCOUNT)
        : entry.kind === "INCOME"
          ? env.engine.resolve_account(snapshot, actions, counter_name, "INCOME", asset, "其他收入")
          : env.engine.resolve_account(snapshot, actions, counter_name, "EXPENSE", asset, env.engine.guess_expense_category(entry.evidence));
    const { date, month } = entry_date(entry);
    let transaction: Transaction = build_entry_transaction({
      kind: entry.kind,
      amount: entry.amount,
      accountId: paying.id,
      counterId: counter.id,
      date,
      note: entry.note,
      projectId: entry.projectId,
      resourceId: entry.resourceId,
      orderId: entry.orderId,
    });
    if (month) transaction = ordered_transaction({ ...transaction, precision: "month" });
    actions.push({ type: "ledger.add", transaction, evidence: entry.evidence });
  }
  proposal.uncertainty.push(...env.engine.page_check_amount_evidence(actions, text));
  return proposal;
}

interface LedgerReply {
  via: "cloud" | "model";
  result: unknown;
}

/**
 * The shared road of both ledger requests: the secret check, the context,
 * and then the cloud endpoint or one model request (no retry) whose system
 * message ends with the JSON Schema of the reply form.
 */
async function ask_ledger(
  env: AiEnv,
  settings: AiConfig,
  text: string,
  snapshot: AiSnapshot,
  transport: ModelTransport,
  now: string,
  request: { cloud_kind: "ledger" | "ledger-query"; system: string; form: Parameters<typeof json_schema_of>[0] },
): Promise<{ context: LedgerContext; reply: LedgerReply }> {
  refuse_secret_text(text);
  const context = ledger_context(env, snapshot, text);
  const config = effective_settings(settings);
  if (config.kind === "cloud") {
    const body = {
      kind: request.cloud_kind,
      text,
      now,
      entities: context.entities as CloudAiRequestBody["entities"],
      ledgerAccounts: context.accounts,
      relations: [],
      events: [],
    };
    return { context, reply: { via: "cloud", result: await cloud_ai_request(env, body) } };
  }
  const schema = json_schema_of(request.form);
  const messages = [
    { role: "system" as const, content: `${request.system}\nJSON Schema: ${JSON.stringify(schema)}` },
    { role: "user" as const, content: JSON.stringify({ text, now, accounts: context.accounts, entities: context.entities }) },
  ];
  const answer = await transport({ config, messages, schema });
  return { context, reply: { via: "model", result: env.engine.parse_model_json(answer) } };
}

export async function parse_ledger_text(
  env: AiEnv,
  settings: AiConfig,
  text: string,
  snapshot: AiSnapshot,
  transport: ModelTransport,
  now: string,
): Promise<PageProposal> {
  const system = `${LEDGER_SYSTEM_PROMPT}${ASSETS.map((asset) => asset.code).join(",")}。只输出 schema 对应 JSON。`;
  const { context, reply } = await ask_ledger(env, settings, text, snapshot, transport, now, {
    cloud_kind: "ledger",
    system,
    form: LedgerEntriesSchema,
  });
  if (reply.via === "model") return entries_to_proposal(env, reply.result, text, snapshot, context);
  const proposal = read_form(PageProposalSchema, reply.result);
  const actions = env.engine.reconcile_proposed_accounts(snapshot, proposal.financeActions ?? []);
  proposal.financeActions = actions;
  proposal.numbersReviewed = false;
  proposal.uncertainty.push(...env.engine.page_check_amount_evidence(actions, text));
  return proposal;
}

const QUERY_INVALID = "查询条件无效";

export async function parse_ledger_query(
  env: AiEnv,
  settings: AiConfig,
  text: string,
  snapshot: AiSnapshot,
  transport: ModelTransport,
  now: string,
): Promise<LedgerQuery> {
  const { context, reply } = await ask_ledger(env, settings, text, snapshot, transport, now, {
    cloud_kind: "ledger-query",
    system: LEDGER_QUERY_SYSTEM_PROMPT,
    form: LedgerQuerySchema,
  });
  const query = read_form(LedgerQuerySchema, reply.result);
  const projects = new Set(context.entities.filter((entity) => entity.type === "Project").map((entity) => entity.id));
  const accounts = new Set(context.accounts.map((account) => account.id));
  if (
    query.from > query.to ||
    (query.projectId !== "" && !projects.has(query.projectId)) ||
    (query.accountId !== "" && !accounts.has(query.accountId))
  ) {
    throw new Error(QUERY_INVALID);
  }
  return query;
}
