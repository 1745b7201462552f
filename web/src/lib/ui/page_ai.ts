// The AI layer bound to the real page: its platform (mode, commands, fetch,
// random source) and the proposal engine and bookkeeping functions it calls.
import { create_ai_client, page_ai_platform, type AiClient, type AiConfig, type PageEngine } from "../ai/index.ts";
import {
  empty_proposal,
  guess_expense_category,
  list_candidate_accounts,
  page_check_amount_evidence,
  reconcile_proposed_accounts,
  resolve_account,
} from "../bookkeeping/index.ts";
import { check_proposal, page_has_remove_intent, parse_model_json, type Snapshot } from "./vault_port.ts";

export const page_engine: PageEngine = {
  page_has_remove_intent,
  parse_model_json,
  check_proposal: (proposal, snapshot, raw_text) => {
    check_proposal(proposal, snapshot as unknown as Snapshot, raw_text);
  },
  empty_proposal,
  list_candidate_accounts: (snapshot, asset) => list_candidate_accounts(snapshot as never, asset),
  resolve_account: (snapshot, actions, name_or_id, kind, asset, fallback) =>
    resolve_account(snapshot as never, actions as never, name_or_id, kind, asset, fallback),
  reconcile_proposed_accounts: (snapshot, actions) => reconcile_proposed_accounts(snapshot as never, actions) as never,
  page_check_amount_evidence: (actions, raw_text) => page_check_amount_evidence(actions as never, raw_text),
  guess_expense_category,
};

export function page_ai_client(config: AiConfig): AiClient {
  return create_ai_client(config, { ...page_ai_platform(), engine: page_engine });
}
