// Checks the built page in `dist/` (the `test` script builds it first): only
// the fixed file names the application embeds, and an entry page that runs
// under a policy without inline scripts.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gzipSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import {
  BUILD_OUTPUTS,
  ENTRY_FILE,
  LATER_OUTPUTS,
  STYLE_FILE,
} from "../../build-names.ts";

const DIST = join(import.meta.dirname, "../../dist");

function files_under(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? files_under(path) : [relative(DIST, path).split("\\").join("/")];
  });
}

function read_dist(path: string): string {
  return readFileSync(join(DIST, path), "utf8");
}

describe("built page", () => {
  it("exists (run `npm run build` first)", () => {
    expect(existsSync(join(DIST, "index.html"))).toBe(true);
  });

  it("writes only the fixed paths, and every one that exists already", () => {
    const built = files_under(DIST).sort();
    const expected = BUILD_OUTPUTS.filter((path) => !LATER_OUTPUTS.includes(path) || built.includes(path));
    expect(built).toEqual([...expected].sort());
  });

  it("has no inline script and no inline event handler in index.html", () => {
    const html = read_dist("index.html");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/\bsrc=/);
      expect(body?.trim()).toBe("");
    }
    expect(html).not.toMatch(/\son[a-z]+\s*=/i);
    expect(html).not.toMatch(/javascript:/i);
  });

  it("loads the entry script and the style sheet by their fixed names, crossorigin", () => {
    const html = read_dist("index.html");
    expect(html).toContain(`<script type="module" crossorigin src="/${ENTRY_FILE}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/${STYLE_FILE}">`);
    // The local web server marks the page by rewriting the first "<html".
    expect(html.indexOf("<html")).toBe(html.indexOf("<html lang="));
  });

  it("names the page, its theme colour, viewport and icon, every path absolute", () => {
    const html = read_dist("index.html");
    expect(html).toContain('<html lang="zh-CN">');
    expect(html).toContain("<title>Tolvane Varnello</title>");
    expect(html).toContain('<meta name="theme-color" content="#101114" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('href="/mark.svg"');
    for (const [, path] of html.matchAll(/\b(?:src|href)="([^"]*)"/g)) expect(path).toMatch(/^\//);
  });

  it("draws the mark in its own colours", () => {
    const svg = read_dist("mark.svg");
    expect(svg).toMatch(/viewBox="0 0 64 64"/);
    expect(svg).toMatch(/<rect[^>]*rx="15"[^>]*fill="#443752"/);
    expect(svg).toMatch(/stroke="#f8f5fe" stroke-width="4.5" stroke-linecap="round" stroke-linejoin="round"/);
    expect(svg).toMatch(/<circle[^>]*r="4.5" fill="#bdd9c5"/);
  });

  it("prints every built file's size, and keeps the graph libraries out of the main script", () => {
    for (const path of files_under(DIST).sort()) {
      const bytes = readFileSync(join(DIST, path));
      console.log(`${path}: ${bytes.length} bytes, ${gzipSync(bytes).length} gzip`);
    }
    const main = read_dist(ENTRY_FILE);
    for (const marker of ["WebGLRenderer", "ForceGraph3D", "THREE.", "d3-force"]) expect(main).not.toContain(marker);
  });
});
