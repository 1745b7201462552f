// Consent found in the raw text: which entities a capture's words allow the
// proposal to delete or to change. A clause mentions an entity when it holds
// the entity's normalised name or one of the name's tokens as a word.
import type { Entity } from "../records/records.ts";
import type { VaultView } from "./vault_view.ts";
import { contains_word, name_tokens, names_only_a_part, norm_name, type ReadClause } from "./words.ts";

export function mentions(clause: string, entity: Entity): boolean {
  if (contains_word(clause, norm_name(entity.name))) return true;
  return name_tokens(entity.name).some((token) => contains_word(clause, token));
}

/** The mention names exactly one visible entity. */
function unambiguous(view: VaultView, clause: string, entity: Entity): boolean {
  const name = norm_name(entity.name);
  if (contains_word(clause, name)) return view.namesakes(name) === 1;
  return name_tokens(entity.name).some((token) => contains_word(clause, token) && view.names_containing(token) === 1);
}

export function consents_to_delete(view: VaultView, read: readonly ReadClause[], entity: Entity): boolean {
  return read.some(
    (clause) =>
      clause.deletes &&
      mentions(clause.text, entity) &&
      !names_only_a_part(clause.text) &&
      unambiguous(view, clause.text, entity),
  );
}

export function consents_to_change(read: readonly ReadClause[], entity: Entity): boolean {
  return read.some((clause) => clause.removes && mentions(clause.text, entity));
}
