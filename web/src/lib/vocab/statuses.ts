// Entity statuses, event types, renewal policies, event statuses and date
// precisions, with the labels of each screen that shows them. The lists must
// stay equal to what the vault accepts.

function label_from(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

// Entity statuses, in the order of every status select and the schemas.
export const ENTITY_STATUSES = ["ACTIVE", "NEEDS_REVIEW", "PLANNED", "ARCHIVED", "INACTIVE"] as const;
export type EntityStatus = (typeof ENTITY_STATUSES)[number];

const STATUS_LABELS: Readonly<Record<string, string>> = {
  ACTIVE: "在用",
  NEEDS_REVIEW: "待整理",
  PLANNED: "计划中",
  ARCHIVED: "已归档",
  INACTIVE: "停用",
};

const STATUS_DIFF_LABELS: Readonly<Record<string, string>> = {
  ACTIVE: "使用中",
  NEEDS_REVIEW: "待检查",
  PLANNED: "计划中",
  ARCHIVED: "已归档",
  INACTIVE: "已停用",
};

// Label on memory pages; an unknown status shows as itself.
export function status_label(status: string): string {
  return label_from(STATUS_LABELS, status) ?? status;
}

// Label in proposal diff rows.
export function status_diff_label(status: string): string {
  return label_from(STATUS_DIFF_LABELS, status) ?? status;
}

// Every event type that may be stored (and is sent to the cloud model).
export const EVENT_TYPES = [
  "EXPIRY",
  "RENEWAL",
  "REVIEW",
  "PAYMENT_DUE",
  "CUSTOM",
  "CANCELLATION",
  "REMINDER",
] as const;
export type EventType = (typeof EVENT_TYPES)[number];

// The event types a proposal may create, in the order they are offered.
export const PROPOSAL_EVENT_TYPES = [
  "EXPIRY",
  "RENEWAL",
  "REVIEW",
  "CANCELLATION",
  "REMINDER",
] as const satisfies readonly EventType[];

const EVENT_LABELS: Readonly<Record<string, string>> = {
  EXPIRY: "到期",
  RENEWAL: "续费",
  REVIEW: "检查",
  PAYMENT_DUE: "付款",
  CANCELLATION: "取消",
  REMINDER: "提醒",
  CUSTOM: "自定义",
};

export function event_label(type: string): string {
  return label_from(EVENT_LABELS, type) ?? type;
}

// In proposal diff rows a review reads 复查; every other type keeps its label.
export function event_diff_label(type: string): string {
  return type === "REVIEW" ? "复查" : event_label(type);
}

export const RENEWAL_POLICIES = ["AUTO_RENEW", "MANUAL", "DO_NOT_RENEW", "REVIEW"] as const;
export type RenewalPolicy = (typeof RENEWAL_POLICIES)[number];

/**
 * Whether an event of this type speaks of renewing, so that its renewal
 * policy is shown: a renewal, and an expiry (renewed or let lapse). Every
 * event holds a policy; on a reminder or a review it says nothing.
 */
export function shows_renewal_policy(type: string): boolean {
  return type === "RENEWAL" || type === "EXPIRY";
}

// The proposal editor's policy select, in its order.
export const POLICY_OPTIONS: readonly { policy: RenewalPolicy; label: string }[] = [
  { policy: "DO_NOT_RENEW", label: "不续费" },
  { policy: "AUTO_RENEW", label: "自动续费" },
  { policy: "MANUAL", label: "手动续费" },
  { policy: "REVIEW", label: "再决定" },
];

const POLICY_DIFF_LABELS: Readonly<Record<string, string>> = {
  AUTO_RENEW: "自动续费",
  MANUAL: "手动续费",
  DO_NOT_RENEW: "不续费",
};

// Diff rows and the memory page's lifecycle: REVIEW and unknown policies show as themselves.
export function policy_diff_label(policy: string): string {
  return label_from(POLICY_DIFF_LABELS, policy) ?? policy;
}

// The home agenda's word for an event.
export function agenda_label(event: { type: string; policy?: string | null | undefined }): string {
  if (event.policy === "DO_NOT_RENEW") return "不续费";
  if (event.type === "EXPIRY") return "到期";
  return "待处理";
}

// The status of an event the page creates: UPCOMING when a date is known,
// UNKNOWN when not.
export function created_event_status(due_at: string | null | undefined): "UPCOMING" | "UNKNOWN" {
  return due_at ? "UPCOMING" : "UNKNOWN";
}

// Date precisions of proposed events, with their label and the date form
// each one takes (unknown: an empty date).
export const DATE_PRECISIONS = [
  { precision: "day", label: "具体日期", form: /^\d{4}-\d{2}-\d{2}$/ },
  { precision: "month", label: "月份", form: /^\d{4}-\d{2}$/ },
  { precision: "year", label: "年份", form: /^\d{4}$/ },
  { precision: "unknown", label: "还不确定", form: /^$/ },
] as const;

export type DatePrecision = (typeof DATE_PRECISIONS)[number]["precision"];

// Whether a date text has the form its precision asks for.
export function date_fits_precision(date: string, precision: DatePrecision): boolean {
  const entry = DATE_PRECISIONS.find((candidate) => candidate.precision === precision);
  return entry !== undefined && entry.form.test(date);
}
