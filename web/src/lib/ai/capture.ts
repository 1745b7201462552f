// A capture turned into a checked proposal by a model: the prompt, the
// relevant vault records and the stripped schema go out; the reply gets the
// raw text as evidence and the precision of each date, is read with the
// proposal form, loses placeholder values and relations to nothing, and must
// pass the proposal check. A failed first reply is sent back once with the
// failure, so the model can mend it; the capture costs at most two calls.
import { error_text } from "../transport/errors";
import { field_label } from "../vocab";
import { read_form } from "../money";
import { PageProposalSchema, type PageProposal } from "../records/proposal_schema";
import type { AiEnv, AiSnapshot } from "./engine";
import { model_schema } from "./model_schema";
import { choose_capture_prompt } from "./prompts";
import { existing_links, relevant_entities, type ExistingLinks, type RelevantEntity } from "./relevant";
import type { AiConfig } from "./settings";
import type { ChatMessage, ModelTransport } from "./transport";
import { is_secret } from "../records/records.ts";

export const NOT_AN_OBJECT = "提案应为 JSON 对象";
export const STILL_INVALID = "模型提案仍不完整或引用无效，原文已保留，请重试或补充描述";
export const RETRY_INSTRUCTION = "重新生成完整提案。每个关系/事件端点必须对应这次创建的 ref 或已有 id。未知身份放 uncertainty。";
const MULTIPLE_ACCOUNTS = "提到了多个账号；这里只整理可辨认的身份，其余账号可以以后补充。";

const EVIDENCE_LISTS = [
  "entitiesToCreate",
  "entitiesToUpdate",
  "relationsToCreate",
  "eventsToCreate",
  "entitiesToDelete",
  "relationsToDelete",
  "eventsToDelete",
] as const;

const PLACEHOLDER_VALUES = new Set(["未知", "不详", "未提供", "未提及", "待补充", "unknown", "n/a", "na", "not provided", "not specified"]);

export interface CaptureContext {
  remove_intent: boolean;
  relevant: RelevantEntity[];
  links: ExistingLinks | undefined;
}

export function capture_context(env: AiEnv, snapshot: AiSnapshot, raw_text: string): CaptureContext {
  const remove_intent = env.engine.page_has_remove_intent(raw_text);
  const relevant = relevant_entities(snapshot, raw_text, remove_intent);
  return { remove_intent, relevant, links: remove_intent ? existing_links(snapshot, relevant) : undefined };
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function date_precision(due: unknown): string {
  if (typeof due !== "string") return "unknown";
  if (/^\d{4}-\d{2}-\d{2}$/.test(due)) return "day";
  if (/^\d{4}-\d{2}$/.test(due)) return "month";
  if (/^\d{4}$/.test(due)) return "year";
  return "unknown";
}

/** The reply with the page's own evidence and date precisions filled in. */
function with_page_fields(reply: Record<string, unknown>, raw_text: string): Record<string, unknown> {
  const filled = structuredClone(reply);
  for (const list of EVIDENCE_LISTS) {
    const items = filled[list];
    if (!Array.isArray(items)) continue;
    for (const item of items) {
      if (!is_record(item)) continue;
      item.evidence = raw_text;
      if (list === "eventsToCreate") item.precision = date_precision(item.dueAt);
    }
  }
  return filled;
}

/** Placeholder values the model wrote without the text saying them are dropped, with a note. */
function drop_placeholders(proposal: PageProposal, raw_text: string): void {
  const lower_text = raw_text.toLowerCase();
  for (const change of [...proposal.entitiesToCreate, ...proposal.entitiesToUpdate]) {
    for (const [key, value] of Object.entries(change.attributes)) {
      if (typeof value !== "string") continue;
      const word = value.trim().toLowerCase();
      if (!PLACEHOLDER_VALUES.has(word) || lower_text.includes(word)) continue;
      delete change.attributes[key];
      proposal.uncertainty.push(`${change.name} 的${field_label(key)}未提供，本次不更改它。`);
    }
  }
  const many = [...proposal.entitiesToCreate, ...proposal.entitiesToUpdate].some((change) => {
    const count = change.attributes.account_count;
    return typeof count === "number" && count > 1;
  });
  if (many) proposal.uncertainty.push(MULTIPLE_ACCOUNTS);
}

/** Relations whose ends are neither visible ids nor refs of the proposal are dropped, with a note. */
function drop_unknown_relations(proposal: PageProposal, snapshot: AiSnapshot): void {
  const known = new Set<string>();
  for (const entity of snapshot.entities) if (!is_secret(entity)) known.add(entity.id);
  for (const creation of proposal.entitiesToCreate) known.add(creation.ref);
  const kept = proposal.relationsToCreate.filter((relation) => known.has(relation.from) && known.has(relation.to));
  const dropped = proposal.relationsToCreate.length - kept.length;
  if (dropped === 0) return;
  proposal.relationsToCreate = kept;
  proposal.uncertainty.push(`${dropped} 条关联缺少可辨认的对象，暂不建立。请补充具体账号或资产名称。`);
}

/** Reads and checks one model reply; any failure is thrown as its text. */
export function read_capture_reply(env: AiEnv, reply: string, snapshot: AiSnapshot, raw_text: string): PageProposal {
  const parsed = env.engine.parse_model_json(reply);
  if (!is_record(parsed)) throw new Error(NOT_AN_OBJECT);
  const proposal = read_form(PageProposalSchema, with_page_fields(parsed, raw_text));
  drop_placeholders(proposal, raw_text);
  drop_unknown_relations(proposal, snapshot);
  env.engine.check_proposal(proposal, snapshot, raw_text);
  return proposal;
}

export async function parse_capture_with_model(
  env: AiEnv,
  config: AiConfig,
  transport: ModelTransport,
  raw_text: string,
  snapshot: AiSnapshot,
  now: string,
): Promise<PageProposal> {
  const context = capture_context(env, snapshot, raw_text);
  const { prompt } = choose_capture_prompt(raw_text, context.remove_intent, context.relevant.length > 0);
  const schema = model_schema(context.remove_intent);
  const payload = { input: raw_text, existingEntities: context.relevant, ...(context.links ?? {}) };
  const messages: ChatMessage[] = [
    { role: "system", content: `${prompt}\nCurrent time: ${now}\nJSON Schema: ${JSON.stringify(schema)}` },
    { role: "user", content: JSON.stringify(payload) },
  ];
  let first_failure: { issue: string; reply: string } | undefined;
  for (let attempt = 0; attempt < 2; attempt += 1) {
    const attempt_messages = first_failure
      ? [
          ...messages,
          {
            role: "user" as const,
            content: JSON.stringify({
              validationIssue: first_failure.issue.slice(0, 1_500),
              previousProposal: first_failure.reply.slice(0, 10_000),
              instruction: RETRY_INSTRUCTION,
            }),
          },
        ]
      : messages;
    // A failure of the transport itself is passed on, never retried.
    const reply = await transport({ config, messages: attempt_messages, schema });
    try {
      return read_capture_reply(env, reply, snapshot, raw_text);
    } catch (failure) {
      if (attempt === 1) throw new Error(STILL_INVALID, { cause: failure });
      first_failure = { issue: error_text(failure), reply };
    }
  }
  throw new Error("模型未返回提案");
}
