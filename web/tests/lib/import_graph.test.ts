// The page's own modules import one another without a circle, type-only
// imports included: a circle makes the order in which modules start depend on
// which one is loaded first, and ties modules of different layers together.
// The folders are held to the same rule, so that each folder is one layer:
// when a file of one folder imports another folder, no file there imports
// back, even through a third folder.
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

/** The page's modules, each with the modules it imports, as paths below `src`. */
function module_graph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sources(SRC)) {
    const text = readFileSync(file, "utf8");
    const targets = [...text.matchAll(IMPORT)].map((match) => resolved(file, match[1] ?? ""));
    graph.set(
      relative(SRC, file),
      targets.filter((target) => target !== undefined).map((target) => relative(SRC, target)),
    );
  }
  return graph;
}

/** The folders of the modules, each with the other folders its files import. */
function folder_graph(modules: Map<string, string[]>): Map<string, string[]> {
  const folders = new Map<string, Set<string>>();
  for (const [module, targets] of modules) {
    const from = dirname(module);
    const into = folders.get(from) ?? new Set<string>();
    for (const target of targets) if (dirname(target) !== from) into.add(dirname(target));
    folders.set(from, into);
  }
  return new Map([...folders].map(([folder, into]) => [folder, [...into]]));
}

/** The imports that lead from each folder of a circle to the next, as "file -> file". */
function crossings(modules: Map<string, string[]>, circle: readonly string[]): string[] {
  return circle.slice(1).flatMap((into, index) =>
    [...modules].flatMap(([module, targets]) =>
      dirname(module) === circle[index]
        ? targets.filter((target) => dirname(target) === into).map((target) => `${module} -> ${target}`)
        : [],
    ),
  );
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

  it("finds a circle of folders that no circle of modules shows", () => {
    // Each file imports only a file that imports nothing, yet lib/a and lib/b
    // import each other.
    const modules = new Map([
      ["lib/a/x.ts", ["lib/b/y.ts"]],
      ["lib/b/y.ts", []],
      ["lib/b/z.ts", ["lib/a/w.ts"]],
      ["lib/a/w.ts", []],
      ["lib/c/v.ts", ["lib/a/x.ts"]],
    ]);
    expect(first_circle(modules)).toEqual([]);
    const circle = first_circle(folder_graph(modules));
    expect(circle).toEqual(["lib/a", "lib/b", "lib/a"]);
    expect(crossings(modules, circle)).toEqual(["lib/a/x.ts -> lib/b/y.ts", "lib/b/z.ts -> lib/a/w.ts"]);
  });

  it("has no circle among the page's modules", () => {
    const graph = module_graph();
    expect(graph.size).toBeGreaterThan(100);
    expect(first_circle(graph)).toEqual([]);
  });

  it("has no circle among the page's folders", () => {
    const modules = module_graph();
    const folders = folder_graph(modules);
    expect(folders.size).toBeGreaterThan(15);
    expect(crossings(modules, first_circle(folders))).toEqual([]);
  });

  it("would find a folder circle that one added import makes", () => {
    // The money rules sit low; one type taken from the page's ports above
    // them closes a circle through the folders between.
    const modules = module_graph();
    modules.set("lib/money/amount.ts", [...(modules.get("lib/money/amount.ts") ?? []), "lib/ui/vault_port.ts"]);
    const circle = first_circle(folder_graph(modules));
    expect(circle).toContain("lib/money");
    expect(circle).toContain("lib/ui");
    expect(crossings(modules, circle)).toContain("lib/money/amount.ts -> lib/ui/vault_port.ts");
  });
});
