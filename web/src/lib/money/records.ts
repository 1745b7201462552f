// The page's strict forms of the ledger records. Each form names exactly the
// keys of the record's JSON form and refuses any other key at every level, so
// a record the page accepts is one the back end reads the same way. Lengths
// count UTF-16 code units, as everywhere in the page.
// zod through the page's entry module, which switches off code generation.
import { z } from "../zod";
import { MoneySchema } from "./amount";

/** A strict object: a key it does not name, or a value that is no object, is refused. */
function record<Shape extends z.core.$ZodLooseShape>(shape: Shape) {
  return z.strictObject(shape, {
    error: (issue) => (issue.code === "unrecognized_keys" ? "记录含未知字段" : "记录格式无效"),
  });
}

function text(max: number, message: string, min = 0) {
  return z.string({ error: message }).min(min, message).max(max, message);
}

function choice<const Values extends readonly [string, ...string[]]>(values: Values, message: string) {
  return z.enum(values, { error: message });
}

export const IdSchema = text(200, "ID 无效", 1);

/** Whether a YYYY-MM-DD text names a real calendar day. */
export function is_calendar_date(value: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!match) return false;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1) return false;
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const days_in_month = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1] ?? 0;
  return day <= days_in_month;
}

export const DateSchema = z.string({ error: "日期无效" }).refine(is_calendar_date, "日期无效");

const DATE_TIME_PATTERN = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/;
export const DateTimeSchema = z.string({ error: "时间无效" }).regex(DATE_TIME_PATTERN, "时间无效");

const MonthSchema = z.string({ error: "月份无效" }).regex(/^\d{4}-(0[1-9]|1[0-2])$/, "月份无效");

export const ACCOUNT_KINDS = ["ASSET", "LIABILITY", "INCOME", "EXPENSE", "EQUITY"] as const;
export const TRANSACTION_KINDS = ["SPEND", "INCOME", "TRANSFER", "TRADE", "ADJUST", "OPENING"] as const;
export const PRIVACY_LEVELS = ["PUBLIC", "PRIVATE", "SECRET"] as const;
export const PLAN_STATUSES = ["PLANNED", "OPEN", "CLOSED", "STOPPED"] as const;

export type AccountKind = (typeof ACCOUNT_KINDS)[number];
export type TransactionKind = (typeof TRANSACTION_KINDS)[number];
export type Privacy = (typeof PRIVACY_LEVELS)[number];

const PrivacySchema = choice(PRIVACY_LEVELS, "隐私级别无效");

export const AccountSchema = record({
  id: IdSchema,
  name: z.string({ error: "账户名称无效" }).trim().min(1, "账户名称无效").max(200, "账户名称无效"),
  kind: choice(ACCOUNT_KINDS, "账户类型无效"),
  asset: z.string({ error: "账户币种无效" }).optional(),
  entityRef: IdSchema.optional(),
  parentId: IdSchema.optional(),
  archived: z.boolean({ error: "归档标记无效" }).optional(),
  privacy: PrivacySchema.default("PRIVATE"),
});

export const LegSchema = record({
  accountId: IdSchema,
  money: MoneySchema,
  projectId: IdSchema.optional(),
  resourceId: IdSchema.optional(),
});

export const RefsSchema = record({
  orderId: IdSchema.optional(),
  subscriptionId: IdSchema.optional(),
});

export const SourceSchema = record({
  captureId: IdSchema.optional(),
  import: text(500, "来源过长").optional(),
});

export const TransactionSchema = record({
  id: IdSchema,
  occurredAt: DateSchema,
  precision: choice(["day", "month"], "日期精度无效").optional(),
  kind: choice(TRANSACTION_KINDS, "流水类型无效"),
  legs: z.array(LegSchema, { error: "分录数量无效" }).min(2, "分录数量无效").max(30, "分录数量无效"),
  payee: text(500, "收款方过长").optional(),
  note: text(5000, "备注过长").optional(),
  refs: RefsSchema.optional(),
  source: SourceSchema,
  idempotencyKey: IdSchema,
  reversalOf: IdSchema.optional(),
  createdAt: DateTimeSchema,
  privacy: PrivacySchema,
});

const WEIGHT_INVALID = "比例必须为 0–100%，最多四位百分比小数";
const UnitRatioSchema = z.number({ error: WEIGHT_INVALID }).min(0, WEIGHT_INVALID).max(1, WEIGHT_INVALID);

export const ShareSchema = record({
  projectId: IdSchema,
  weight: UnitRatioSchema,
});

export const AllocationRuleSchema = record({
  id: IdSchema,
  resourceId: IdSchema,
  effectiveFrom: DateSchema,
  effectiveTo: DateSchema.optional(),
  shares: z.array(ShareSchema, { error: "分摊项目无效" }).max(100, "分摊项目无效"),
});

const PriceRecordSchema = record({
  id: IdSchema,
  type: z.literal(["price", "rate"]),
  asset: z.string({ error: "币种无效" }),
  value: MoneySchema,
  date: DateSchema,
});

const BudgetRecordSchema = record({
  id: IdSchema,
  type: z.literal("budget"),
  month: MonthSchema,
  value: MoneySchema,
  projectId: IdSchema.optional(),
});

const ReconciliationRecordSchema = record({
  id: IdSchema,
  type: z.literal("reconciliation"),
  accountId: IdSchema,
  date: DateSchema,
  balance: MoneySchema,
  createdAt: DateTimeSchema,
});

const PlanRecordSchema = record({
  id: IdSchema,
  type: z.literal("plan"),
  asset: z.string({ error: "币种无效" }),
  quantity: MoneySchema,
  entry: MoneySchema,
  target: MoneySchema,
  stop: MoneySchema,
  status: choice(PLAN_STATUSES, "计划状态无效"),
  cooldownDays: z.number({ error: "冷却天数无效" }).int("冷却天数无效").min(0, "冷却天数无效").max(365, "冷却天数无效"),
  cooldownUntil: DateSchema.optional(),
  reviewDue: DateSchema.optional(),
  review: text(5000, "复盘过长"),
  date: DateSchema,
});

const PreferencesRecordSchema = record({
  id: IdSchema,
  type: z.literal("preferences"),
  lotMethod: choice(["FIFO", "LIFO"], "账本设置无效"),
  showEntries: z.boolean({ error: "账本设置无效" }),
  taxRate: z.number({ error: "预留比例无效" }).min(0, "预留比例无效").max(1, "预留比例无效"),
  reserveAccountId: IdSchema.optional(),
});

export const FinanceRecordSchema = z.discriminatedUnion(
  "type",
  [PriceRecordSchema, BudgetRecordSchema, ReconciliationRecordSchema, PlanRecordSchema, PreferencesRecordSchema],
  { error: "未知财务记录类型" },
);

export const FinanceActionSchema = z.discriminatedUnion(
  "type",
  [
    record({ type: z.literal("account.add"), account: AccountSchema }),
    record({ type: z.literal("ledger.add"), transaction: TransactionSchema, evidence: text(10000, "原文依据无效", 1) }),
    record({
      type: z.literal("ledger.reverse"),
      transactionId: IdSchema,
      id: IdSchema,
      idempotencyKey: IdSchema,
      occurredAt: DateSchema,
    }),
  ],
  { error: "未知账本动作" },
);

export type Account = z.output<typeof AccountSchema>;
export type AccountInput = z.input<typeof AccountSchema>;
export type Leg = z.output<typeof LegSchema>;
export type Refs = z.output<typeof RefsSchema>;
export type Source = z.output<typeof SourceSchema>;
export type Transaction = z.output<typeof TransactionSchema>;
export type Share = z.output<typeof ShareSchema>;
export type AllocationRule = z.output<typeof AllocationRuleSchema>;
export type FinanceRecord = z.output<typeof FinanceRecordSchema>;
export type FinanceAction = z.output<typeof FinanceActionSchema>;
export type FinanceActionInput = z.input<typeof FinanceActionSchema>;

/** What the ledger rules read of a graph entity. */
export interface LedgerEntity {
  readonly id: string;
  readonly category: string;
}

/**
 * The ledger part of a vault snapshot. Lists may be missing (read as empty);
 * the records are typed as the page expects them but every rule that decides
 * reads them through the forms again.
 */
export interface LedgerSnapshot {
  entities?: readonly LedgerEntity[];
  ledgerAccounts?: AccountInput[];
  transactions?: Transaction[];
  allocationRules?: AllocationRule[];
  financeRecords?: FinanceRecord[];
}
