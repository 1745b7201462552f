// The forms of the AI layer's own requests and replies: the body sent to the
// cloud account's AI endpoint, the bookkeeping entries and the ledger query
// the ledger prompts ask for, and the memory query. Every object is closed.
import { z } from "../zod";
import { ACCOUNT_KINDS, MoneySchema } from "../money";
import { ENTITY_STATUSES, EVENT_TYPES, PROPOSAL_TYPES, RELATION_TYPES } from "../vocab";

const Id100 = z.string().min(1).max(100);
const Text200 = z.string().max(200).default("");

export const CloudAiRequestSchema = z.strictObject({
  requestId: z.string().regex(/^[A-Za-z0-9_-]{16,100}$/),
  kind: z.enum(["capture", "query", "ledger", "ledger-query"]),
  ledgerAccounts: z
    .array(
      z.strictObject({
        id: Id100,
        name: z.string().min(1).max(200),
        kind: z.enum(ACCOUNT_KINDS),
        asset: z.string().max(12).optional(),
      }),
    )
    .max(1_000)
    .optional(),
  text: z.string().trim().min(1).max(10_000),
  now: z.iso.datetime({ offset: true }),
  entities: z
    .array(
      z.strictObject({
        id: Id100,
        name: z.string().min(1).max(500),
        type: z.enum(PROPOSAL_TYPES),
        status: z.enum(ENTITY_STATUSES),
        fieldKeys: z.array(z.string().min(1).max(100)).max(50).default([]),
      }),
    )
    .max(12),
  relations: z.array(z.strictObject({ id: Id100, from: Id100, to: Id100, type: z.enum(RELATION_TYPES) })).max(30),
  events: z.array(z.strictObject({ id: Id100, entityRef: Id100, type: z.enum(EVENT_TYPES), dueAt: z.string().max(35) })).max(20),
});

export type CloudAiRequest = z.input<typeof CloudAiRequestSchema>;

export const LedgerEntrySchema = z.strictObject({
  kind: z.enum(["SPEND", "INCOME", "TRANSFER"]),
  amount: MoneySchema,
  accountId: Text200,
  counterId: Text200,
  accountName: Text200,
  categoryName: Text200,
  occurredAt: z.union([z.literal(""), z.string().regex(/^\d{4}-\d{2}$/), z.string().regex(/^\d{4}-\d{2}-\d{2}$/)]).default(""),
  projectId: Text200,
  resourceId: Text200,
  orderId: Text200,
  note: z.string().max(1_000),
  evidence: z.string().min(1).max(10_000),
});

export const LedgerEntriesSchema = z.strictObject({
  entries: z.array(LedgerEntrySchema).max(20),
  uncertainty: z.array(z.string().max(1_000)).max(30),
});

export type LedgerEntry = z.output<typeof LedgerEntrySchema>;
export type LedgerEntries = z.output<typeof LedgerEntriesSchema>;

const DateText = z.string().regex(/^\d{4}-\d{2}-\d{2}$/);

export const LedgerQuerySchema = z.strictObject({
  from: DateText,
  to: DateText,
  projectId: Text200,
  accountId: Text200,
  search: z.string().max(500),
  metric: z.enum(["income", "expense", "profit", "all"]),
  groupBy: z.enum(["day", "account", "project"]),
});

export const MemoryQuerySchema = z.strictObject({
  search: z.string().max(500),
  region: z.enum(["", "US", "JP", "CN", "HK", "TW"]),
});

export type MemoryQuery = z.output<typeof MemoryQuerySchema>;

/** A form's JSON Schema as the schema library writes it, for the model to follow. */
export function json_schema_of(schema: z.ZodType): unknown {
  return z.toJSONSchema(schema, { io: "input" });
}
