// The page's own modules import one another without a circle, type-only
// imports included: a circle makes the order in which modules start depend on
// which one is loaded first, and ties modules of different layers together.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(import.meta.dirname, "../../src");
const IMPORT = /(?:import|export)\s[^;]*?from\s+["'](\.[^"']+)["']/gs;

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(name) ? [path] : [];
  });
}

function resolved(from: string, specifier: string): string | undefined {
  const base = join(dirname(from), specifier);
  return [base, `${base}.ts`, join(base, "index.ts")].find((path) => existsSync(path) && statSync(path).isFile());
}

/** The first circle found, as the modules along it, or [] when there is none. */
function first_circle(graph: Map<string, string[]>): string[] {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (module: string): string[] => {
    const open = path.indexOf(module);
    if (open >= 0) return [...path.slice(open), module];
    if (done.has(module)) return [];
    path.push(module);
    for (const next of graph.get(module) ?? []) {
      const circle = visit(next);
      if (circle.length > 0) return circle;
    }
    path.pop();
    done.add(module);
    return [];
  };
  for (const module of graph.keys()) {
    const circle = visit(module);
    if (circle.length > 0) return circle;
  }
  return [];
}

describe("the page's import graph", () => {
  it("finds a circle when there is one", () => {
    const graph = new Map([
      ["a", ["b"]],
      ["b", ["c"]],
      ["c", ["a"]],
      ["d", ["a"]],
    ]);
    expect(first_circle(graph)).toEqual(["a", "b", "c", "a"]);
    expect(first_circle(new Map([["a", ["b"]], ["b", []]]))).toEqual([]);
  });

  it("has no circle among the page's modules", () => {
    const graph = new Map<string, string[]>();
    for (const file of sources(SRC)) {
      const text = readFileSync(file, "utf8");
      const targets = [...text.matchAll(IMPORT)].map((match) => resolved(file, match[1] ?? ""));
      graph.set(
        relative(SRC, file),
        targets.filter((target) => target !== undefined).map((target) => relative(SRC, target)),
      );
    }
    expect(graph.size).toBeGreaterThan(100);
    expect(first_circle(graph)).toEqual([]);
  });
});
