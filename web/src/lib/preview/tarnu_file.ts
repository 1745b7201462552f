// The plain vault file in the browser preview: reading it, counting what an
// import would add, merging it into the preview vault, and writing the
// redacted copy of the graph.
import { check_ledger, type LedgerSnapshot, type Transaction } from "../money/index.ts";
import { is_secret, type Entity, type ImportPreview, type Relation, type Snapshot, type VaultEvent } from "../records/records.ts";
import { is_object } from "../json_object.ts";
import { copy_json } from "../records/shared.ts";

export const TARNU_FORMAT = "oskel-tarnu";
export const TARNU_MAX_CHARS = 32 * 1024 * 1024;

export const FILE_TOO_LARGE = "导入文件超过 32 MiB";
export const FILE_NOT_TARNU = "不是有效 Tarnu JSON；请检查文件格式";
export const FILE_VERSION = "不支持的 Tarnu 文件版本";
export const FILE_LISTS_MISSING = "Tarnu JSON 缺少实体、关系或事件列表";
export const ENTITY_CONFLICT = "导入 ID 与现有数据冲突";
export const RELATION_CONFLICT = "导入关系 ID 冲突";
export const EVENT_CONFLICT = "导入事件 ID 冲突";
export const FINANCE_CONFLICT = "导入财务 ID 冲突";
export const IDEMPOTENCY_CONFLICT = "同一幂等键包含不同流水";

const GRAPH_LISTS = ["entities", "relations", "events"] as const;
const LEDGER_LISTS = ["ledgerAccounts", "transactions", "allocationRules", "financeRecords", "opaqueRecords"] as const;

function fail(message: string): never {
  throw new Error(message);
}

/** The snapshot of a plain vault file, or a thrown Error with the refusal. */
export function parse_tarnu_text(text: string): Snapshot {
  if (text.length > TARNU_MAX_CHARS) fail(FILE_TOO_LARGE);
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    fail(FILE_NOT_TARNU);
  }
  if (!is_object(file)) fail(FILE_NOT_TARNU);
  if (file["format"] !== TARNU_FORMAT || file["version"] !== 1 || !is_object(file["snapshot"])) fail(FILE_VERSION);
  const snapshot = file["snapshot"];
  if (GRAPH_LISTS.some((key) => !Array.isArray(snapshot[key]))) fail(FILE_LISTS_MISSING);
  // Every record is an object with an id, and a ledger list that is present
  // is a list: anything else would only fail later, less clearly.
  const records_ok = GRAPH_LISTS.every((key) =>
    (snapshot[key] as unknown[]).every((record) => is_object(record) && typeof record["id"] === "string"),
  );
  const lists_ok = LEDGER_LISTS.every(
    (key) =>
      snapshot[key] === undefined ||
      (Array.isArray(snapshot[key]) && (snapshot[key] as unknown[]).every((record) => is_object(record))),
  );
  if (!records_ok || !lists_ok) fail(FILE_NOT_TARNU);
  const revision = snapshot["revision"];
  const result = {
    ...snapshot,
    revision: typeof revision === "number" && Number.isFinite(revision) ? revision : 0,
  } as unknown as Snapshot;
  // A file may book one idempotency key twice (the import folds them), so
  // the file's own ledger is checked with such twins folded.
  const transactions = result.transactions;
  check_ledger({ ...result, transactions: transactions && fold_idempotent_transactions(transactions) } as LedgerSnapshot);
  return result;
}

function relation_triple(relation: Relation): string {
  return JSON.stringify([relation.sourceId, relation.type, relation.targetId]);
}

/** What importing the file would bring, counted against the vault. */
export function import_preview_counts(store: Snapshot, text: string): ImportPreview {
  const file = parse_tarnu_text(text);
  const entity_ids = new Set(store.entities.map((entity) => entity.id));
  const relation_ids = new Set(store.relations.map((relation) => relation.id));
  const triples = new Set(store.relations.map(relation_triple));
  const event_ids = new Set(store.events.map((event) => event.id));
  return {
    entityCount: file.entities.length,
    relationCount: file.relations.length,
    eventCount: file.events.length,
    transactionCount: (file.transactions ?? []).length,
    duplicateEntityCount: file.entities.filter((entity) => entity_ids.has(entity.id)).length,
    duplicateRelationCount: file.relations.filter(
      (relation) => relation_ids.has(relation.id) || triples.has(relation_triple(relation)),
    ).length,
    duplicateEventCount: file.events.filter((event) => event_ids.has(event.id)).length,
  };
}

/** Refuses a file record whose id names a stored record of different JSON text. */
function check_conflicts<T extends { id: string }>(stored: readonly T[], imported: readonly T[], message: string): void {
  const texts = new Map<string, string>();
  for (const record of stored) if (!texts.has(record.id)) texts.set(record.id, JSON.stringify(record));
  for (const record of imported) {
    const text = texts.get(record.id);
    if (text !== undefined && text !== JSON.stringify(record)) fail(message);
  }
}

function with_new_ids<T extends { id: string }>(stored: readonly T[], imported: readonly T[], also_new = (_: T) => true): T[] {
  const ids = new Set(stored.map((record) => record.id));
  const merged = [...stored];
  for (const record of imported) {
    if (ids.has(record.id) || !also_new(record)) continue;
    ids.add(record.id);
    merged.push(record);
  }
  return merged;
}

function ledger_key(list: (typeof LEDGER_LISTS)[number], record: unknown): string {
  const value = record as { id?: unknown; kind?: unknown; data?: { id?: unknown } | null };
  if (list === "opaqueRecords") return `${String(value.kind)}:${String(value.data?.id)}`;
  return String(value.id);
}

function merge_ledger_list(list: (typeof LEDGER_LISTS)[number], stored: readonly unknown[], imported: readonly unknown[]): unknown[] {
  const texts = new Map<string, string>();
  const merged = [...stored];
  for (const record of stored) {
    const key = ledger_key(list, record);
    if (!texts.has(key)) texts.set(key, JSON.stringify(record));
  }
  for (const record of imported) {
    const key = ledger_key(list, record);
    const text = texts.get(key);
    if (text === undefined) {
      texts.set(key, JSON.stringify(record));
      merged.push(record);
    } else if (text !== JSON.stringify(record)) {
      fail(FINANCE_CONFLICT);
    }
  }
  return merged;
}

/**
 * Folds transactions that share an idempotency key: the first of each key
 * stays (the stored one, since stored records come first); a later one must
 * equal it apart from `id` and `createdAt` and is dropped, and a reversal
 * that named a dropped transaction names the one that stays.
 */
export function fold_idempotent_transactions(transactions: readonly Transaction[]): Transaction[] {
  const kept_by_key = new Map<string, Transaction>();
  const alias = new Map<string, string>();
  const kept: Transaction[] = [];
  for (const transaction of transactions) {
    const first = kept_by_key.get(transaction.idempotencyKey);
    if (!first) {
      kept_by_key.set(transaction.idempotencyKey, transaction);
      kept.push(transaction);
      continue;
    }
    const aligned = { ...transaction, id: first.id, createdAt: first.createdAt };
    if (JSON.stringify(aligned) !== JSON.stringify(first)) fail(IDEMPOTENCY_CONFLICT);
    alias.set(transaction.id, first.id);
  }
  if (alias.size === 0) return kept;
  return kept.map((transaction) => {
    const target = transaction.reversalOf === undefined ? undefined : alias.get(transaction.reversalOf);
    return target === undefined ? transaction : { ...transaction, reversalOf: target };
  });
}

/** The vault with the file merged in; the revision is the vault's plus one. */
export function merge_tarnu_file(store: Snapshot, text: string): Snapshot {
  const file = parse_tarnu_text(text);
  check_conflicts<Entity>(store.entities, file.entities, ENTITY_CONFLICT);
  check_conflicts<Relation>(store.relations, file.relations, RELATION_CONFLICT);
  check_conflicts<VaultEvent>(store.events, file.events, EVENT_CONFLICT);

  const merged = copy_json(store);
  const triples = new Set(merged.relations.map(relation_triple));
  merged.entities = with_new_ids(merged.entities, file.entities);
  merged.relations = with_new_ids(merged.relations, file.relations, (relation) => {
    const triple = relation_triple(relation);
    if (triples.has(triple)) return false;
    triples.add(triple);
    return true;
  });
  merged.events = with_new_ids(merged.events, file.events);

  const lists = merged as unknown as Record<(typeof LEDGER_LISTS)[number], unknown[] | undefined>;
  const imported = file as unknown as Record<(typeof LEDGER_LISTS)[number], unknown[] | undefined>;
  for (const list of LEDGER_LISTS) {
    const result = merge_ledger_list(list, lists[list] ?? [], imported[list] ?? []);
    if (result.length > 0) lists[list] = result;
  }
  if (merged.transactions) merged.transactions = fold_idempotent_transactions(merged.transactions);

  merged.revision = store.revision + 1;
  check_ledger(merged as LedgerSnapshot, store as LedgerSnapshot);
  return merged;
}

const REDACTED_FIELD_KEYS = new Set([
  "note",
  "notes",
  "description",
  "cost",
  "monthly_cost",
  "fee",
  "quote",
  "price",
  "amount",
  "balance",
  "currency",
  "avoidable_project",
  "project",
]);

/** The graph without secrets, money, notes and (when masking) private values, as the indented file text. */
export function redacted_export_text(store: Snapshot, mask_private = true): string {
  const copy = copy_json(store);
  const dropped = new Set(copy.entities.filter((entity) => is_secret(entity)).map((entity) => entity.id));
  const entities = copy.entities
    .filter((entity) => !dropped.has(entity.id))
    .map((entity) => ({
      ...entity,
      fields: entity.fields
        .filter(
          (field) =>
            !is_secret(field) && field.valueType !== "money" && !REDACTED_FIELD_KEYS.has(field.key.toLowerCase()),
        )
        .map((field) => {
          const { sourceOfTruth: _source, ...rest } = field;
          return mask_private && rest.privacy === "PRIVATE" ? { ...rest, value: "", searchable: false } : rest;
        }),
    }));
  const kept = new Set(entities.map((entity) => entity.id));
  const relations = copy.relations
    .filter((relation) => !is_secret(relation) && !dropped.has(relation.sourceId) && !dropped.has(relation.targetId))
    .map(({ note: _note, ...rest }) => rest);
  const events = mask_private
    ? []
    : copy.events.filter((event) => kept.has(event.entityId)).map(({ note: _note, ...rest }) => rest);
  const snapshot: Snapshot = { revision: copy.revision, entities, relations, events };
  return JSON.stringify({ format: TARNU_FORMAT, version: 1, snapshot }, null, 2);
}
