// Merges a proposal the model wrote against the current vault: a creation
// that names exactly one existing record of the same type becomes an update
// of it, update and delete targets get the vault's versions, and refs that
// now name existing records are rewritten before the whole is checked.
import type { Snapshot } from "../records/records.ts";
import { copy_json } from "../records/shared.ts";
import { proposal_type_of } from "../vocab/index.ts";
import { check_proposal } from "./check.ts";
import { read_page_proposal, type EntityCreate, type PageProposal } from "../records/proposal_schema.ts";
import { VaultView } from "./vault_view.ts";
import { norm_name } from "./words.ts";

function fail(message: string): never {
  throw new Error(message);
}

export function merge_model_proposal(value: unknown, snapshot: Snapshot, raw_text: string): PageProposal {
  const proposal = copy_json(read_page_proposal(value));
  const view = new VaultView(snapshot);

  // Visible entities by normalised name and proposal type, indexed once,
  // and only for a proposal that creates entities (a bookkeeping text
  // creates none, and a full vault has tens of thousands to index).
  const by_name_and_type = new Map<string, string[]>();
  if (proposal.entitiesToCreate.length > 0) {
    for (const entity of view.visible.values()) {
      const key = JSON.stringify([norm_name(entity.name), proposal_type_of(entity.category)]);
      const ids = by_name_and_type.get(key);
      if (ids) ids.push(entity.id);
      else by_name_and_type.set(key, [entity.id]);
    }
  }

  const remembered = new Map<string, string>();
  const creations: EntityCreate[] = [];
  const updated = new Set(proposal.entitiesToUpdate.map((update) => update.id));
  for (const creation of proposal.entitiesToCreate) {
    const matches = by_name_and_type.get(JSON.stringify([norm_name(creation.name), creation.type])) ?? [];
    const [only] = matches;
    if (matches.length === 1 && only !== undefined) {
      if (updated.has(only)) fail("模型对同一实体提出了重复修改，请重试");
      const { ref, ...keys } = creation;
      const entity = view.visible_entity(only);
      proposal.entitiesToUpdate.push({ id: only, expectedUpdatedAt: entity?.updatedAt, ...keys });
      updated.add(only);
      remembered.set(ref, only);
      continue;
    }
    if (matches.length > 1) proposal.uncertainty.push(`“${creation.name}”匹配多个现有记忆，请修改名称或重新说明。`);
    creations.push(creation);
  }
  proposal.entitiesToCreate = creations;

  for (const update of proposal.entitiesToUpdate) {
    const entity = view.visible_entity(update.id);
    if (!entity) fail("模型引用了不存在或不可访问的实体，请重试");
    update.expectedUpdatedAt = entity.updatedAt;
  }
  for (const removal of proposal.entitiesToDelete ?? []) {
    const entity = view.visible_entity(removal.id);
    if (!entity) fail("待删除记忆不存在或不可访问");
    removal.expectedUpdatedAt = entity.updatedAt;
  }

  const resolve = (ref: string): string => remembered.get(ref) ?? ref;
  for (const relation of proposal.relationsToCreate) {
    relation.from = resolve(relation.from);
    relation.to = resolve(relation.to);
  }
  for (const event of proposal.eventsToCreate) event.entityRef = resolve(event.entityRef);

  return check_proposal(proposal, snapshot, raw_text, view);
}
