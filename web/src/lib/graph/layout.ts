// The relation graph's own layout rules on top of the force library: the
// focus targets around a selected node, the bounds and focus forces, the
// name labels over the canvas, and the tooltip elements. Texts are never
// markup: tooltips are elements whose text is set with `textContent`.

export interface Point {
  x: number;
  y: number;
  z: number;
}

export interface SimNode extends Point {
  id: string;
  vx?: number;
  vy?: number;
  vz?: number;
}

/** A tooltip element that shows `text` as text. */
export function text_tooltip(text: string): HTMLElement {
  const element = document.createElement("span");
  element.className = "graph-tooltip";
  element.textContent = text;
  return element;
}

const GOLDEN_STEP = 2.399963;

/**
 * Where each node goes when `selected` is chosen: its neighbours on a
 * Fibonacci sphere of radius max(90, ∛k × 40) around it, every other node
 * pushed out along its home direction to max(3r, home distance + 160).
 */
export function focus_targets(
  nodes: readonly SimNode[],
  homes: ReadonlyMap<string, Point>,
  selected: string,
  neighbours: ReadonlySet<string>,
): { targets: Map<string, Point>; radius: number; centre: Point } {
  const centre = homes.get(selected) ?? nodes.find((node) => node.id === selected) ?? { x: 0, y: 0, z: 0 };
  const near = nodes.filter((node) => node.id !== selected && neighbours.has(node.id));
  const radius = Math.max(90, Math.cbrt(near.length) * 40);
  const targets = new Map<string, Point>();
  targets.set(selected, { x: centre.x, y: centre.y, z: centre.z });
  near.forEach((node, index) => {
    const y0 = near.length === 1 ? 0 : 1 - (2 * (index + 0.5)) / near.length;
    const ring = Math.sqrt(Math.max(0, 1 - y0 * y0));
    const theta = index * GOLDEN_STEP;
    targets.set(node.id, {
      x: centre.x + radius * ring * Math.cos(theta),
      y: centre.y + radius * y0,
      z: centre.z + radius * ring * Math.sin(theta),
    });
  });
  for (const node of nodes) {
    if (targets.has(node.id)) continue;
    const home = homes.get(node.id) ?? node;
    let dx = home.x - centre.x;
    let dy = home.y - centre.y;
    let dz = home.z - centre.z;
    let length = Math.hypot(dx, dy, dz);
    if (length === 0) {
      [dx, dy, dz, length] = [1, 0, 0, 1];
    }
    const distance = Math.max(3 * radius, length + 160);
    targets.set(node.id, {
      x: centre.x + (dx / length) * distance,
      y: centre.y + (dy / length) * distance,
      z: centre.z + (dz / length) * distance,
    });
  }
  return { targets, radius, centre };
}

/** A force that moves each node toward its target by 0.25 × α per tick. */
export function focus_force(targets: () => ReadonlyMap<string, Point> | null) {
  let nodes: SimNode[] = [];
  const force = (alpha: number) => {
    const goal = targets();
    if (!goal) return;
    for (const node of nodes) {
      const target = goal.get(node.id);
      if (!target) continue;
      node.x += (target.x - node.x) * 0.25 * alpha;
      node.y += (target.y - node.y) * 0.25 * alpha;
      node.z += (target.z - node.z) * 0.25 * alpha;
    }
  };
  force.initialize = (list: SimNode[]) => {
    nodes = list;
  };
  return force;
}

/** While nothing is selected, pulls every node toward the origin: velocity −= position × α × 0.003. */
export function bounds_force(active: () => boolean) {
  let nodes: SimNode[] = [];
  const force = (alpha: number) => {
    if (!active()) return;
    for (const node of nodes) {
      node.vx = (node.vx ?? 0) - node.x * alpha * 0.003;
      node.vy = (node.vy ?? 0) - node.y * alpha * 0.003;
      node.vz = (node.vz ?? 0) - node.z * alpha * 0.003;
    }
  };
  force.initialize = (list: SimNode[]) => {
    nodes = list;
  };
  return force;
}

export interface LabelCandidate {
  id: string;
  name: string;
  colour: string;
  degree: number;
  /** Screen point in pixels and distance to the camera; `behind` when it is behind the camera. */
  screen: { x: number; y: number };
  distance: number;
  behind: boolean;
  pinned: boolean;
}

export interface PlacedLabel {
  id: string;
  name: string;
  colour: string;
  x: number;
  y: number;
  pinned: boolean;
}

/** The name labels to place: up to 28 by priority, apart from each other, away from the edges. */
export function place_labels(candidates: readonly LabelCandidate[], width: number, height: number): PlacedLabel[] {
  const ranked = [...candidates].sort((a, b) => priority(b) - priority(a));
  const placed: PlacedLabel[] = [];
  for (const node of ranked) {
    const { x, y } = node.screen;
    if (node.behind || x < 28 || x > width - 28 || y < 20 || y > height - 32) continue;
    if (!node.pinned) {
      if (placed.length >= 28 || node.distance > 1900) continue;
      if (placed.some((label) => Math.abs(label.x - x) < 105 && Math.abs(label.y - y) < 28)) continue;
    }
    placed.push({ id: node.id, name: node.name, colour: node.colour, x, y: y + 13, pinned: node.pinned });
  }
  return placed;
}

function priority(node: LabelCandidate): number {
  return (node.pinned ? 1_000_000 : 0) + 3 * node.degree - node.distance / 100;
}
