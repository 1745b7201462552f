// How the diff view writes its cards: the summary line, each card's kind
// label and accessible names, and each row's key and values.
import { date_time_text } from "../local_time.ts";
import type { DiffCard } from "../proposal/diff.ts";
import { category_label, event_diff_label, field_label, policy_diff_label, relation_diff_label } from "../vocab/index.ts";

const KIND_LABELS: Readonly<Record<DiffCard["kind"], string>> = { add: "＋ 新增", update: "修改", remove: "－ 删除" };

const KEY_LABELS: Readonly<Record<string, string>> = {
  name: "名称",
  type: "类型",
  status: "状态",
  relation: "关联",
  event: "事件",
  dueAt: "日期",
  policy: "续费策略",
  recurrence: "重复规则",
  notes: "备注",
};

export const kind_label = (card: DiffCard): string => KIND_LABELS[card.kind];

/** "＋ 2 新增 ↔ 1 修改 － 0 删除" for the cards. */
export function diff_summary(cards: readonly DiffCard[]): string {
  const count = (kind: DiffCard["kind"]) => cards.filter((card) => card.kind === kind).length;
  return `＋ ${count("add")} 新增 ↔ ${count("update")} 修改 － ${count("remove")} 删除`;
}

export const card_name = (card: DiffCard): string => `${kind_label(card)}${card.category}：${card.label}`;

export const cancel_name = (card: DiffCard): string => `取消${card.label}的${kind_label(card)}变更`;

export const restore_name = (card: DiffCard): string => `恢复${card.label}的${kind_label(card)}变更`;

export function row_label(key: string): string {
  if (key.startsWith("attribute:")) return field_label(key.slice("attribute:".length));
  return Object.hasOwn(KEY_LABELS, key) ? (KEY_LABELS[key] as string) : key;
}

const DATE_AND_TIME = /^\d{4}-\d{2}-\d{2}T/;

/**
 * A row's value as shown: dates with a time on the local 24-hour clock, a
 * memory's type by its Chinese name, relation and event types and policies by
 * their diff labels.
 */
export function row_value(key: string, value: string): string {
  if (value === "") return "（空）";
  if (key === "dueAt" && DATE_AND_TIME.test(value)) {
    const text = date_time_text(value);
    if (text !== value) return text;
  }
  if (key === "type") return category_label(value);
  if (key === "relation") return relation_diff_label(value);
  if (key === "event") return event_diff_label(value);
  if (key === "policy") return policy_diff_label(value);
  return value;
}
