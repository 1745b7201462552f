// The page's reading of a proposal: every object closed, names trimmed before
// their limits are checked, text limits counted in characters of the page's
// text. The list limits are the vault's own; the text limits are narrower
// than the vault's record limits, so a proposal read here never fails the
// vault on length alone.
import { z } from "../zod";
import { FinanceActionSchema, MoneySchema } from "../money";
import { ENTITY_STATUSES, PROPOSAL_EVENT_TYPES, PROPOSAL_TYPES, RELATION_TYPES, RENEWAL_POLICIES } from "../vocab";

const NameSchema = z.string().trim().min(1).max(500);
const EvidenceSchema = z.string().min(1).max(10_000);
const NoteSchema = z.string().max(5_000);

const AttributeValueSchema = z.union([
  z.string().max(5_000),
  z.number().finite(),
  z.boolean(),
  MoneySchema,
  z.array(z.string().max(500)).max(20),
]);

const entity_change = {
  name: NameSchema,
  type: z.enum(PROPOSAL_TYPES),
  status: z.enum(ENTITY_STATUSES),
  attributes: z.record(z.string().min(1).max(100), AttributeValueSchema),
  notes: NoteSchema,
  evidence: EvidenceSchema,
  attributesToRemove: z.array(NameSchema).max(50).optional(),
};

const EntityCreationSchema = z.strictObject({ ref: NameSchema, ...entity_change });

const EntityUpdateSchema = z.strictObject({ id: NameSchema, expectedUpdatedAt: z.string().optional(), ...entity_change });

const RelationCreationSchema = z.strictObject({
  from: NameSchema,
  to: NameSchema,
  type: z.enum(RELATION_TYPES),
  note: NoteSchema,
  evidence: EvidenceSchema,
});

const EventCreationSchema = z.strictObject({
  entityRef: NameSchema,
  type: z.enum(PROPOSAL_EVENT_TYPES),
  dueAt: z.string().max(35),
  precision: z.enum(["day", "month", "year", "unknown"]),
  policy: z.enum(RENEWAL_POLICIES),
  note: NoteSchema,
  evidence: EvidenceSchema,
});

const RemovalSchema = z.strictObject({ id: NameSchema, expectedUpdatedAt: z.string().optional(), evidence: EvidenceSchema });

export const PageProposalSchema = z.strictObject({
  financeActions: z.array(FinanceActionSchema).max(30).optional(),
  numbersReviewed: z.boolean().optional(),
  entitiesToCreate: z.array(EntityCreationSchema).max(20),
  entitiesToUpdate: z.array(EntityUpdateSchema).max(20),
  relationsToCreate: z.array(RelationCreationSchema).max(50),
  eventsToCreate: z.array(EventCreationSchema).max(30),
  uncertainty: z.array(z.string().max(1_000)).max(30),
  entitiesToDelete: z.array(RemovalSchema).max(20).optional(),
  relationsToDelete: z.array(RemovalSchema).max(50).optional(),
  eventsToDelete: z.array(RemovalSchema).max(30).optional(),
});

export type PageProposal = z.output<typeof PageProposalSchema>;
