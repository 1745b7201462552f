// The page's closed reading of a proposal. Every object refuses keys it does
// not declare; names are trimmed before their limits are checked and the
// trimmed text is what the proposal keeps. Limits count UTF-16 code units.
// The schema holds no transforms, so `z.toJSONSchema` can write it for model
// requests.
import { z } from "../zod.ts";
import { FinanceActionSchema, MoneySchema } from "../money/index.ts";
import {
  ENTITY_STATUSES,
  PROPOSAL_EVENT_TYPES,
  PROPOSAL_TYPES,
  RELATION_TYPES,
  RENEWAL_POLICIES,
} from "../vocab/index.ts";
import { is_object } from "../json_object.ts";

export const NameSchema = z.string().trim().min(1).max(500);
export const EvidenceSchema = z.string().min(1).max(10_000);
const NoteSchema = z.string().max(5_000);

export const AttributeValueSchema = z.union([
  z.string().max(5_000),
  z.number(),
  z.boolean(),
  MoneySchema,
  z.array(z.string().max(500)).max(20),
]);

export const AttributesSchema = z.record(z.string().min(1).max(100), AttributeValueSchema);

const entity_change_keys = {
  name: NameSchema,
  type: z.enum(PROPOSAL_TYPES),
  status: z.enum(ENTITY_STATUSES),
  attributes: AttributesSchema,
  notes: NoteSchema,
  evidence: EvidenceSchema,
  attributesToRemove: z.array(NameSchema).max(50).optional(),
};

export const EntityCreateSchema = z.strictObject({ ref: NameSchema, ...entity_change_keys });

export const EntityUpdateSchema = z.strictObject({
  id: NameSchema,
  expectedUpdatedAt: z.string().optional(),
  ...entity_change_keys,
});

export const ProposedRelationSchema = z.strictObject({
  from: NameSchema,
  to: NameSchema,
  type: z.enum(RELATION_TYPES),
  note: NoteSchema,
  evidence: EvidenceSchema,
});

export const ProposedEventSchema = z.strictObject({
  entityRef: NameSchema,
  type: z.enum(PROPOSAL_EVENT_TYPES),
  dueAt: z.string().max(35),
  precision: z.enum(["day", "month", "year", "unknown"]),
  policy: z.enum(RENEWAL_POLICIES),
  note: NoteSchema,
  evidence: EvidenceSchema,
});

export const ProposedRemovalSchema = z.strictObject({
  id: NameSchema,
  expectedUpdatedAt: z.string().optional(),
  evidence: EvidenceSchema,
});

export const PageProposalSchema = z.strictObject({
  financeActions: z.array(FinanceActionSchema).max(30).optional(),
  numbersReviewed: z.boolean().optional(),
  entitiesToCreate: z.array(EntityCreateSchema).max(20),
  entitiesToUpdate: z.array(EntityUpdateSchema).max(20),
  relationsToCreate: z.array(ProposedRelationSchema).max(50),
  eventsToCreate: z.array(ProposedEventSchema).max(30),
  uncertainty: z.array(z.string().max(1_000)).max(30),
  entitiesToDelete: z.array(ProposedRemovalSchema).max(20).optional(),
  relationsToDelete: z.array(ProposedRemovalSchema).max(50).optional(),
  eventsToDelete: z.array(ProposedRemovalSchema).max(30).optional(),
});

export type AttributeValue = z.output<typeof AttributeValueSchema>;
export type Attributes = z.output<typeof AttributesSchema>;
export type EntityCreate = z.output<typeof EntityCreateSchema>;
export type EntityUpdate = z.output<typeof EntityUpdateSchema>;
export type EntityChange = EntityCreate | EntityUpdate;
export type ProposedRelation = z.output<typeof ProposedRelationSchema>;
export type ProposedEvent = z.output<typeof ProposedEventSchema>;
export type ProposedRemoval = z.output<typeof ProposedRemovalSchema>;
export type PageProposal = z.output<typeof PageProposalSchema>;
export type PageProposalInput = z.input<typeof PageProposalSchema>;

// The schema library drops an object key named "__proto__" while it reads a
// record; an attribute of that name is an ordinary attribute here, so it is
// read on its own and put back as an own key.
const PROTO_KEY = "__proto__";

function restore_proto_attributes(raw: unknown, read: { attributes: Attributes }[], path: string): void {
  if (!is_object(raw)) return;
  const list = raw[path];
  if (!Array.isArray(list)) return;
  list.forEach((item: unknown, index) => {
    const target = read[index];
    if (!is_object(item) || !target || !is_object(item["attributes"])) return;
    const attributes = item["attributes"];
    if (!Object.hasOwn(attributes, PROTO_KEY)) return;
    const value = AttributeValueSchema.safeParse(attributes[PROTO_KEY]);
    if (!value.success) throw new ProposalFormError(`${path}.${index}.attributes.${PROTO_KEY}: ${value.error.issues[0]?.message ?? ""}`);
    // Rebuilt in the order the keys were given, each defined as an own key.
    const rebuilt: Attributes = {};
    for (const key of Object.keys(attributes)) {
      const entry = key === PROTO_KEY ? value.data : Object.hasOwn(target.attributes, key) ? target.attributes[key] : undefined;
      if (entry === undefined) continue;
      Object.defineProperty(rebuilt, key, { value: entry, enumerable: true, writable: true, configurable: true });
    }
    target.attributes = rebuilt;
  });
}

/** A proposal that does not read: the text names the key and the broken limit. */
export class ProposalFormError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ProposalFormError";
  }
}

function issue_text(issue: z.core.$ZodIssue): string {
  const path = issue.path.map(String).join(".");
  return path === "" ? issue.message : `${path}: ${issue.message}`;
}

/** The proposal as the page reads it, or a thrown `ProposalFormError`. */
export function read_page_proposal(value: unknown): PageProposal {
  const result = PageProposalSchema.safeParse(value);
  if (!result.success) {
    throw new ProposalFormError(result.error.issues.map(issue_text).join("；"));
  }
  restore_proto_attributes(value, result.data.entitiesToCreate, "entitiesToCreate");
  restore_proto_attributes(value, result.data.entitiesToUpdate, "entitiesToUpdate");
  return result.data;
}
