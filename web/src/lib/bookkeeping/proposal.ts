// The proposal the bookkeeping rules build: finance actions and open
// questions, with the graph lists present and empty.
import type { z } from "../zod";
import type { PageProposalSchema } from "../records/proposal_schema";

export type PageProposal = z.output<typeof PageProposalSchema>;
export type ProposalUpdate = PageProposal["entitiesToUpdate"][number];

export function empty_proposal(): PageProposal {
  return { entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [] };
}
