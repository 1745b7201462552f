// Mounting a screen in the test document with a stand-in for the root: a
// plain object holding only what the screen reads, and its actions as spies.
import { flushSync, mount, unmount, type Component } from "svelte";
import { afterEach, vi } from "vitest";
import type { Entity, Snapshot } from "../../src/lib/ui/vault_port.ts";

const mounted: (() => void)[] = [];

afterEach(() => {
  for (const end of mounted.splice(0)) end();
  document.body.innerHTML = "";
});

/** Mounts a component with its props; the document holds it until the test ends. */
export function show<Props extends Record<string, unknown>>(component: Component<Props>, props: Props): HTMLElement {
  const target = document.createElement("div");
  document.body.append(target);
  const instance = mount(component, { target, props });
  mounted.push(() => void unmount(instance));
  flushSync();
  return target;
}

export function entity(id: string, extra: Partial<Entity> = {}): Entity {
  return {
    id,
    name: id,
    category: "Generic",
    status: "ACTIVE",
    privacy: "PRIVATE",
    tags: [],
    fields: [],
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}

export function snapshot(extra: Partial<Snapshot> = {}): Snapshot {
  return { revision: 1, entities: [], relations: [], events: [], ...extra };
}

/** The root's members the main pages read, with every action a spy. */
export function fake_root(extra: Record<string, unknown> = {}) {
  return {
    snapshot: snapshot(),
    pending: [],
    selected_entity: null,
    selected_proposal: null,
    busy: false,
    parsing: null,
    came_from_graph: false,
    search_interpretation: null,
    search_text: "",
    memory_filter: "",
    needs_relations_filter: false,
    open_entity: vi.fn(),
    back_from_entity: vi.fn(),
    show_graph: vi.fn(),
    show_page: vi.fn(),
    toggle_favourite: vi.fn(),
    set_search_text: vi.fn(),
    interpret_search: vi.fn(),
    dismiss_capture_now: vi.fn(),
    parse_capture: vi.fn(),
    open_proposal: vi.fn(),
    ...extra,
  };
}
