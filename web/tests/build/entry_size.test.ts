// @vitest-environment node
// Prints the entry script's size with and without the self-hosted edition's
// sign-in libraries: the page is built a second time, into a folder of its
// own, with the account client replaced by a stub that loads none of them.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { build, type Plugin } from "vite";
import { afterAll, describe, expect, it } from "vitest";
import { ENTRY_FILE } from "../../build-names.ts";

const WEB = join(import.meta.dirname, "../..");
const folder = mkdtempSync(join(tmpdir(), "tarnu-entry-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

// The account client module answers a port that is never made.
const without_auth: Plugin = {
  name: "without-auth-libraries",
  enforce: "pre",
  load(id) {
    if (!id.endsWith("/src/lib/data/auth_client.ts")) return null;
    return 'export function make_auth_port() { throw new Error("no account client in this build"); }';
  },
};

/** The page built into a folder of its own with the given extra plugins; answers its entry script. */
async function built_entry(name: string, plugins: Plugin[]): Promise<Buffer> {
  const out = join(folder, name);
  // The test runner's own NODE_ENV would give the development build of the page's libraries.
  const node_env = process.env["NODE_ENV"];
  process.env["NODE_ENV"] = "production";
  try {
    await build({
      root: WEB,
      configFile: join(WEB, "vite.config.ts"),
      mode: "production",
      logLevel: "silent",
      plugins,
      build: { outDir: out, emptyOutDir: true },
    });
  } finally {
    if (node_env === undefined) delete process.env["NODE_ENV"];
    else process.env["NODE_ENV"] = node_env;
  }
  return readFileSync(join(out, ENTRY_FILE));
}

describe("entry script size", () => {
  // Both builds run here, under the same settings, so that only the libraries differ.
  it("prints the entry with and without the sign-in libraries", async () => {
    const with_auth = await built_entry("with", []);
    const without = await built_entry("without", [without_auth]);
    const line = (label: string, bytes: Buffer) => `${label}: ${bytes.length} bytes, ${gzipSync(bytes).length} gzip`;
    console.log(line("entry with the sign-in libraries", with_auth));
    console.log(line("entry without them", without));
    expect(without.length).toBeLessThan(with_auth.length);
    expect(with_auth.toString("utf8")).toContain("/passkey/verify-authentication");
    expect(without.toString("utf8")).not.toContain("/passkey/verify-authentication");
  }, 120_000);
});
