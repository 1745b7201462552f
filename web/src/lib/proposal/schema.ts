// The page's reading of a proposal: every object closed, every list and text
// within the limits that the vault also holds, names trimmed before their
// limits are checked. Text limits count UTF-16 code units.
import { z } from "../zod";
import { FinanceActionSchema, MoneySchema } from "../money";
import {
  ENTITY_STATUSES,
  PROPOSAL_EVENT_TYPES,
  PROPOSAL_TYPES,
  RELATION_TYPES,
  RENEWAL_POLICIES,
} from "../vocab";

const name = z.string().trim().min(1).max(500);
const text = (max: number) => z.string().max(max);
const evidence = z.string().min(1).max(10000);

const attribute_value = z.union([
  z.string().max(5000),
  z.number(),
  z.boolean(),
  MoneySchema,
  z.array(z.string().max(500)).max(20),
]);

const entity_change_keys = {
  name,
  type: z.enum(PROPOSAL_TYPES),
  status: z.enum(ENTITY_STATUSES),
  attributes: z.record(z.string().min(1).max(100), attribute_value),
  notes: text(5000),
  evidence,
  attributesToRemove: z.array(name).max(50).optional(),
};

const removal = z.strictObject({
  id: name,
  expectedUpdatedAt: z.string().optional(),
  evidence,
});

export const PageProposalSchema = z.strictObject({
  financeActions: z.array(FinanceActionSchema).max(30).optional(),
  numbersReviewed: z.boolean().optional(),
  entitiesToCreate: z.array(z.strictObject({ ref: name, ...entity_change_keys })).max(20),
  entitiesToUpdate: z
    .array(z.strictObject({ id: name, expectedUpdatedAt: z.string().optional(), ...entity_change_keys }))
    .max(20),
  relationsToCreate: z
    .array(
      z.strictObject({
        from: name,
        to: name,
        type: z.enum(RELATION_TYPES),
        note: text(5000),
        evidence,
      }),
    )
    .max(50),
  eventsToCreate: z
    .array(
      z.strictObject({
        entityRef: name,
        type: z.enum(PROPOSAL_EVENT_TYPES),
        dueAt: text(35),
        precision: z.enum(["day", "month", "year", "unknown"]),
        policy: z.enum(RENEWAL_POLICIES),
        note: text(5000),
        evidence,
      }),
    )
    .max(30),
  uncertainty: z.array(text(1000)).max(30),
  entitiesToDelete: z.array(removal).max(20).optional(),
  relationsToDelete: z.array(removal).max(50).optional(),
  eventsToDelete: z.array(removal).max(30).optional(),
});
