// Mounting a screen in the test document: a real root on test ports (the
// preview's data layer unless told otherwise), its features in the context.
import { flushSync, mount, unmount, type Component } from "svelte";
import { afterEach } from "vitest";
import { AppRoot } from "../../src/lib/ui/app_root.svelte.ts";
import type { Entity, Snapshot } from "../../src/lib/records/records.ts";
import { test_ports, type TestPortOptions } from "../ui/ports.ts";
import WithFeatures from "./WithFeatures.svelte";

const mounted: (() => void)[] = [];

afterEach(() => {
  for (const end of mounted.splice(0)) end();
  document.body.innerHTML = "";
});

export function test_root(options: TestPortOptions = {}): AppRoot {
  return new AppRoot(test_ports(options));
}

/** Draws a screen of `root` with its props; the document holds it until the test ends. */
export function show(root: AppRoot, screen: Component<never>, props: Record<string, unknown> = {}): HTMLElement {
  const target = document.createElement("div");
  document.body.append(target);
  const instance = mount(WithFeatures, { target, props: { root, screen: screen as Component<Record<string, unknown>>, props } });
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
