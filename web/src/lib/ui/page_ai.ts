// The page's AI layer bound to the page: the browser platform, the
// application's calls as the data layer makes them, and the proposal engine
// and bookkeeping rules it checks model replies with.
import { page_ai_platform, type AiBackend, type AiEnv, type AiSnapshot } from "../ai/index.ts";
import {
  empty_proposal,
  guess_expense_category,
  list_candidate_accounts,
  page_check_amount_evidence,
  reconcile_proposed_accounts,
  resolve_account,
} from "../bookkeeping/index.ts";
import type { Snapshot } from "../records/records.ts";
import { FinanceActionSchema } from "../money/index.ts";
import { check_proposal, page_has_remove_intent, parse_model_json } from "../proposal/index.ts";

export function page_ai_env(backend: AiBackend): AiEnv {
  return {
    ...page_ai_platform(backend),
    engine: {
      page_has_remove_intent,
      parse_model_json,
      check_proposal: (proposal, snapshot: AiSnapshot, raw_text) => {
        check_proposal(proposal, snapshot as unknown as Snapshot, raw_text);
      },
      empty_proposal,
      list_candidate_accounts,
      resolve_account,
      // The parser answers actions in their input form (privacy may be left
      // to its default); the AI layer works on the read form.
      reconcile_proposed_accounts: (snapshot, actions) =>
        reconcile_proposed_accounts(snapshot, actions).map((action) => FinanceActionSchema.parse(action)),
      page_check_amount_evidence,
      guess_expense_category,
    },
  };
}
