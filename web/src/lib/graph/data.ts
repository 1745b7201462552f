// The relation graph's data: the non-secret entities as nodes on a sphere,
// the relations between two shown entities as links, each node's degree
// (counted before the relation filter, so filtering never changes sizes),
// the node size, and the neighbourhood of a selected entity.
import { entity_icon, type_group, TYPE_GROUPS } from "../vocab/index.ts";
import { is_secret } from "../records/records.ts";

export interface GraphEntityInput {
  readonly id: string;
  readonly name: string;
  readonly category: string;
  readonly privacy: string;
  readonly tags?: readonly string[];
}

export interface GraphRelationInput {
  readonly id: string;
  readonly sourceId: string;
  readonly targetId: string;
  readonly type: string;
  readonly privacy: string;
  readonly note?: string | null;
}

export interface GraphInput {
  readonly entities: readonly GraphEntityInput[];
  readonly relations: readonly GraphRelationInput[];
}

export interface GraphNode<Entity extends GraphEntityInput = GraphEntityInput> {
  id: string;
  entity: Entity;
  degree: number;
  icon: string;
  colour: string;
  x: number;
  y: number;
  z: number;
}

export interface GraphLink<Relation extends GraphRelationInput = GraphRelationInput> {
  source: string;
  target: string;
  relation: Relation;
}

export interface GraphData<E extends GraphEntityInput = GraphEntityInput, R extends GraphRelationInput = GraphRelationInput> {
  nodes: GraphNode<E>[];
  links: GraphLink<R>[];
}

/** The filter groups of "关系筛选"; RELATED_TO is in none, so any filter hides it. */
export const RELATION_GROUPS: readonly { name: string; types: readonly string[] }[] = [
  { name: "登录", types: ["AUTHENTICATES_WITH", "REGISTERED_WITH"] },
  { name: "找回", types: ["RECOVERS_WITH"] },
  { name: "归属", types: ["OWNS", "OWNS_ADDRESS", "MANAGES", "MANAGED_BY", "ISSUED_BY"] },
  { name: "付款", types: ["PAID_BY", "BILLED_FOR", "INVOICED_TO", "ALLOCATED_TO"] },
  { name: "托管", types: ["HOSTED_ON", "HOSTS", "EXPOSED_AT"] },
  { name: "依赖", types: ["DEPENDS_ON", "USES", "CONNECTED_VIA"] },
  { name: "部署", types: ["SOURCE_IN", "DEPLOYED_ON"] },
];

/** The i-th of n points on a Fibonacci sphere of radius max(85, ∛n × 34). */
export function sphere_point(index: number, count: number): { x: number; y: number; z: number } {
  const radius = Math.max(85, Math.cbrt(count) * 34);
  const y0 = 1 - (2 * (index + 0.5)) / count;
  const ring = Math.sqrt(Math.max(0, 1 - y0 * y0));
  const theta = index * Math.PI * (3 - Math.sqrt(5));
  return { x: radius * ring * Math.cos(theta), y: radius * y0, z: radius * ring * Math.sin(theta) };
}

export function build_graph_data<E extends GraphEntityInput, R extends GraphRelationInput>(
  snapshot: { readonly entities: readonly E[]; readonly relations: readonly R[] },
  types?: readonly string[],
): GraphData<E, R> {
  const shown = snapshot.entities.filter((entity) => !is_secret(entity));
  const ids = new Set(shown.map((entity) => entity.id));
  const visible = snapshot.relations.filter(
    (relation) => !is_secret(relation) && ids.has(relation.sourceId) && ids.has(relation.targetId),
  );
  const degree = new Map<string, number>();
  for (const relation of visible) {
    degree.set(relation.sourceId, (degree.get(relation.sourceId) ?? 0) + 1);
    // A relation from an entity to itself touches it once.
    if (relation.targetId !== relation.sourceId) degree.set(relation.targetId, (degree.get(relation.targetId) ?? 0) + 1);
  }
  const allowed = types ? new Set(types) : null;
  const nodes = shown.map((entity, index) => ({
    id: entity.id,
    entity,
    degree: degree.get(entity.id) ?? 0,
    icon: entity_icon(entity.tags ?? []),
    colour: type_group(entity.category).colour,
    ...sphere_point(index, shown.length),
  }));
  const links = visible
    .filter((relation) => !allowed || allowed.has(relation.type))
    .map((relation) => ({ source: relation.sourceId, target: relation.targetId, relation }));
  return { nodes, links };
}

/** A node's value: (1 + log2(degree + 1) × 0.45)³, times (1 + weight) with money data. */
export function node_size(degree: number, weight = 0): number {
  return (1 + Math.log2(degree + 1) * 0.45) ** 3 * (1 + weight);
}

function end_id(end: string | { id?: string | number }): string {
  return typeof end === "string" ? end : String(end.id ?? "");
}

/** The id itself and every entity linked to it either way. The library replaces link ends by node objects. */
export function graph_neighbours(
  links: readonly { source: string | { id?: string | number }; target: string | { id?: string | number } }[],
  id: string,
): Set<string> {
  const found = new Set<string>([id]);
  for (const link of links) {
    const source = end_id(link.source);
    const target = end_id(link.target);
    if (source === id) found.add(target);
    if (target === id) found.add(source);
  }
  return found;
}

/** The groups present among the nodes, each with its colour, in the groups' order. */
export function graph_legend(nodes: readonly GraphNode[]): { name: string; colour: string }[] {
  const present = new Set(nodes.map((node) => type_group(node.entity.category).name));
  return TYPE_GROUPS.filter((group) => present.has(group.name)).map((group) => ({ name: group.name, colour: group.colour }));
}
