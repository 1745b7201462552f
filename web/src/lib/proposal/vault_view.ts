// One indexed view of a snapshot for the checks of one proposal: records by
// id, the visible (non-SECRET) entities and their normalised names. Built once
// per call, so every lookup inside a loop is a Map lookup; the review card,
// which derives its values again at every edit, shares one per snapshot.
import { is_secret, type Entity, type Relation, type Snapshot, type VaultEvent } from "../records/records.ts";
import { index_by } from "../records/shared.ts";
import { norm_name } from "./words.ts";

export function is_visible(entity: Entity | undefined): entity is Entity {
  return entity !== undefined && !is_secret(entity);
}

export function relation_key(source: string, type: string, target: string): string {
  return JSON.stringify([source, type, target]);
}

export function event_key(entity_id: string, type: string, due_at: string, policy: string | null | undefined): string {
  return JSON.stringify([entity_id, type, due_at, policy ?? null]);
}

export function stored_event_key(event: VaultEvent): string {
  return event_key(event.entityId, event.type, event.dueAt ?? "", event.policy);
}

export class VaultView {
  readonly entities: Map<string, Entity>;
  readonly visible = new Map<string, Entity>();
  private relations_index: Map<string, Relation> | undefined;
  private events_index: Map<string, VaultEvent> | undefined;
  private names: { counts: Map<string, number>; list: string[] } | undefined;
  private readonly token_counts = new Map<string, number>();
  private relation_keys: Set<string> | undefined;
  private event_keys: Set<string> | undefined;

  constructor(readonly snapshot: Snapshot) {
    this.entities = index_by(snapshot.entities, (entity) => entity.id);
    for (const entity of snapshot.entities) {
      if (is_visible(entity) && !this.visible.has(entity.id)) this.visible.set(entity.id, entity);
    }
  }

  // The visible entities' normalised names, one per visible entity record,
  // taken only when a deletion's consent asks for them.
  private get visible_names(): { counts: Map<string, number>; list: string[] } {
    if (!this.names) {
      const counts = new Map<string, number>();
      const list: string[] = [];
      for (const entity of this.snapshot.entities) {
        if (!is_visible(entity)) continue;
        const name = norm_name(entity.name);
        list.push(name);
        counts.set(name, (counts.get(name) ?? 0) + 1);
      }
      this.names = { counts, list };
    }
    return this.names;
  }

  // Relations and events are indexed only when a check asks for them.
  get relations(): Map<string, Relation> {
    this.relations_index ??= index_by(this.snapshot.relations, (relation) => relation.id);
    return this.relations_index;
  }

  get events(): Map<string, VaultEvent> {
    this.events_index ??= index_by(this.snapshot.events, (event) => event.id);
    return this.events_index;
  }

  visible_entity(id: string): Entity | undefined {
    return this.visible.get(id);
  }

  /** How many visible entities bear this normalised name. */
  namesakes(name: string): number {
    return this.visible_names.counts.get(name) ?? 0;
  }

  /** How many visible entities' normalised names hold `token` (plain substring). */
  names_containing(token: string): number {
    let count = this.token_counts.get(token);
    if (count === undefined) {
      count = 0;
      for (const name of this.visible_names.list) if (name.includes(token)) count += 1;
      this.token_counts.set(token, count);
    }
    return count;
  }

  has_relation(source: string, type: string, target: string): boolean {
    this.relation_keys ??= new Set(this.snapshot.relations.map((r) => relation_key(r.sourceId, r.type, r.targetId)));
    return this.relation_keys.has(relation_key(source, type, target));
  }

  has_event(entity_id: string, type: string, due_at: string, policy: string): boolean {
    this.event_keys ??= new Set(this.snapshot.events.map(stored_event_key));
    return this.event_keys.has(event_key(entity_id, type, due_at, policy));
  }
}

const views = new WeakMap<Snapshot, VaultView>();

/**
 * The one view of a snapshot that is never changed in place (the page's
 * vault: every change makes a new snapshot), built at its first use.
 */
export function vault_view_of(snapshot: Snapshot): VaultView {
  let view = views.get(snapshot);
  if (!view) {
    view = new VaultView(snapshot);
    views.set(snapshot, view);
  }
  return view;
}
