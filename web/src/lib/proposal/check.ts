// The page's check of a proposal against the vault and the capture's raw
// text. The rules run in a fixed order and the first broken one answers, so
// the user meets the same refusal the vault would give, in the page's words.
import { is_secret, type Snapshot } from "../records/records.ts";
import { check_deletions } from "./closure.ts";
import { read_page_proposal, type PageProposal } from "../records/proposal_schema.ts";
import { VaultView } from "./vault_view.ts";
import { read_clauses } from "./words.ts";

const DATE_FORMS: Readonly<Record<string, RegExp>> = {
  day: /^\d{4}-\d{2}-\d{2}$/,
  month: /^\d{4}-\d{2}$/,
  year: /^\d{4}$/,
  unknown: /^$/,
};

function fail(message: string): never {
  throw new Error(message);
}

/** A day, month or year text that names a real date (read at 12:00 UTC). */
export function is_real_date(due_at: string, precision: "day" | "month" | "year"): boolean {
  const full = precision === "day" ? due_at : precision === "month" ? `${due_at}-01` : `${due_at}-01-01`;
  const date = new Date(`${full}T12:00:00Z`);
  return !Number.isNaN(date.getTime()) && date.toISOString().slice(0, 10) === full;
}

function is_empty(proposal: PageProposal): boolean {
  return (
    proposal.entitiesToCreate.length === 0 &&
    proposal.entitiesToUpdate.length === 0 &&
    proposal.relationsToCreate.length === 0 &&
    proposal.eventsToCreate.length === 0 &&
    (proposal.entitiesToDelete ?? []).length === 0 &&
    (proposal.relationsToDelete ?? []).length === 0 &&
    (proposal.eventsToDelete ?? []).length === 0 &&
    (proposal.financeActions ?? []).length === 0 &&
    proposal.uncertainty.length === 0
  );
}

/**
 * Refuses the first broken rule; otherwise answers the proposal as read by
 * the page schema (names trimmed). `view` may be passed by a caller that has
 * indexed the same snapshot already.
 */
export function check_proposal(
  value: unknown,
  snapshot: Snapshot,
  raw_text: string,
  view: VaultView = new VaultView(snapshot),
): PageProposal {
  const proposal = read_page_proposal(value);

  if (is_empty(proposal)) fail("没有识别出可保存的记忆，请补充名称或信息");

  const refs = new Set<string>();
  for (const creation of proposal.entitiesToCreate) {
    if (view.visible_entity(creation.ref) || refs.has(creation.ref)) fail("提案含重复实体引用");
    refs.add(creation.ref);
  }

  const updated = new Set<string>();
  for (const update of proposal.entitiesToUpdate) {
    const entity = view.visible_entity(update.id);
    if (!entity || updated.has(update.id)) fail("提案含无效或重复更新");
    updated.add(update.id);
    const secret_keys = new Set(entity.fields.filter((field) => is_secret(field)).map((field) => field.key));
    const writes_secret =
      Object.keys(update.attributes).some((key) => secret_keys.has(key)) ||
      (update.notes !== "" && secret_keys.has("notes"));
    if (writes_secret) fail("AI 不可覆盖秘密字段");
  }

  const read = read_clauses(raw_text);
  check_deletions(proposal, view, raw_text, read);

  const deleted = new Set((proposal.entitiesToDelete ?? []).map((removal) => removal.id));
  const known = (id: string): boolean => (view.visible_entity(id) !== undefined || refs.has(id)) && !deleted.has(id);

  const triples = new Set<string>();
  for (const relation of proposal.relationsToCreate) {
    if (!known(relation.from) || !known(relation.to) || relation.from === relation.to) {
      fail("关系必须连接两个已知实体");
    }
    const triple = JSON.stringify([relation.from, relation.type, relation.to]);
    if (triples.has(triple)) fail("提案含重复关系");
    triples.add(triple);
  }

  for (const event of proposal.eventsToCreate) {
    if (!known(event.entityRef)) fail("事件引用了不存在或待删除的实体");
    if (!(DATE_FORMS[event.precision] as RegExp).test(event.dueAt)) fail("日期必须保留原文精度，不能猜测具体日期");
    if (event.precision !== "unknown" && !is_real_date(event.dueAt, event.precision)) fail("事件日期无效");
  }

  const evidences = [
    ...proposal.entitiesToCreate,
    ...proposal.entitiesToUpdate,
    ...proposal.relationsToCreate,
    ...proposal.eventsToCreate,
    ...(proposal.entitiesToDelete ?? []),
    ...(proposal.relationsToDelete ?? []),
    ...(proposal.eventsToDelete ?? []),
  ].map((item) => item.evidence);
  if (evidences.some((evidence) => !raw_text.includes(evidence))) fail("提案缺少原文依据，请重试");

  return proposal;
}
