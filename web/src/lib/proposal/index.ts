// The page-side proposal engine: the closed proposal form, the words of a
// capture (clauses, intents, consent), the deletion closure and checks,
// model replies, the merge against the vault, diff cards, local search and
// the preview's confirm and undo. Every function is pure.
export * from "../records/proposal_schema.ts";
export {
  clauses,
  contains_word,
  fold_text,
  name_tokens,
  norm_name,
  page_has_delete_intent,
  page_has_remove_intent,
} from "./words.ts";
export { consents_to_change, consents_to_delete, mentions } from "./consent.ts";
export { check_deletions, deletion_closure, type DeletionClosure } from "./closure.ts";
export { check_proposal, is_real_date } from "./check.ts";
export { parse_model_json } from "./model_json.ts";
export { merge_model_proposal } from "./merge.ts";
export { apply_entity_change, attribute_value_type } from "./entity_change.ts";
export { build_diff_cards, display_value, type DiffCard, type DiffRow } from "./diff.ts";
export { REGION_SYNONYMS, search_locally } from "./search.ts";
export {
  build_undo_data,
  confirm_locally,
  review_every_amount,
  undo_locally,
  type AmountEvidenceCheck,
  type ConfirmOptions,
} from "./confirm.ts";
export { VaultView, vault_view_of } from "./vault_view.ts";
