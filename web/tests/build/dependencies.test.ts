// The pinned sign-in libraries of the self-hosted edition: exact versions,
// and one copy each of @simplewebauthn/browser and zod in the lock file. A
// second SimpleWebAuthn would be a second WebAuthn client in the entry
// script; a second zod would miss the page's jitless switch and try to build
// functions from strings, which the content security policies refuse.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const WEB = join(import.meta.dirname, "../..");
const manifest = JSON.parse(readFileSync(join(WEB, "package.json"), "utf8")) as { dependencies: Record<string, string> };
const lock = JSON.parse(readFileSync(join(WEB, "package-lock.json"), "utf8")) as { packages: Record<string, { version?: string }> };

function copies(name: string): string[] {
  return Object.entries(lock.packages)
    .filter(([path]) => path === `node_modules/${name}` || path.endsWith(`/node_modules/${name}`))
    .map(([, entry]) => entry.version ?? "");
}

describe("sign-in libraries", () => {
  it.each([
    ["better-auth", "1.7.30"],
    ["@better-auth/passkey", "1.7.27"],
    ["@simplewebauthn/browser", "13.3.0"],
  ])("%s is pinned to exactly %s", (name, version) => {
    expect(manifest.dependencies[name]).toBe(version);
    expect(copies(name)).toEqual([version]);
  });

  it("locks one copy of zod, the page's own", () => {
    expect(copies("zod")).toEqual([manifest.dependencies["zod"]]);
  });
});
