// The built page in Chromium against the real local web server
// (tarnu-web-serve, whose path comes in TARNU_WEB_SERVE): it loads under
// the server's policy with no console error and keeps the access token,
// and a command call from the page succeeds with the token and gets 401
// with a wrong one.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch_browser } from "./harness.ts";

const SERVER = process.env["TARNU_WEB_SERVE"];

function free_port(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => resolve(port));
    });
  });
}

// Starts the server and waits for its one line "ready".
function start_server(path: string, port: number, token: string, data_dir: string): Promise<ChildProcess> {
  return new Promise((resolve, reject) => {
    const child = spawn(path, [String(port)], {
      env: { ...process.env, TARNU_WEB_TOKEN: token, XDG_DATA_HOME: data_dir, TARNU_TEST_CHEAP_KDF: "1" },
      stdio: ["pipe", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout?.on("data", (chunk: Buffer) => {
      out += chunk.toString("utf8");
      if (out.includes("ready\n")) resolve(child);
    });
    child.stderr?.on("data", (chunk: Buffer) => (err += chunk.toString("utf8")));
    child.once("exit", (code) => reject(new Error(`tarnu-web-serve exited with ${code}: ${err}`)));
    child.once("error", reject);
  });
}

describe.skipIf(!SERVER)("the page on the local web server", () => {
  const token = randomBytes(32).toString("hex");
  let data_dir = "";
  let server: ChildProcess | undefined;
  let port = 0;
  let browser: Browser;

  beforeAll(async () => {
    data_dir = mkdtempSync(join(tmpdir(), "tarnu-web-"));
    port = await free_port();
    server = await start_server(SERVER ?? "", port, token, data_dir);
    browser = await launch_browser();
  });
  afterAll(async () => {
    await browser?.close();
    if (server) {
      const exited = new Promise((resolve) => server?.once("exit", resolve));
      server.stdin?.end();
      await exited;
    }
    rmSync(data_dir, { recursive: true, force: true });
  });

  it("loads with the token, and calls from the page pass only with it", async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const problems: string[] = [];
      page.on("console", (message) => {
        if (message.type() === "error") problems.push(message.text());
      });
      page.on("pageerror", (error) => problems.push(error.message));

      const response = await page.goto(`http://localhost:${port}/#access=${token}`);
      expect(response?.status()).toBe(200);
      expect(response?.headers()["content-security-policy"]).toContain("default-src 'self'");
      expect(await page.evaluate(() => document.documentElement.hasAttribute("data-varnello-host"))).toBe(true);
      // No vault yet: the page asked the server with the token and offers to create one.
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      expect(await page.evaluate(() => sessionStorage.getItem("varnello-access"))).toBe(token);
      expect(problems).toEqual([]);

      const call = (bearer: string) =>
        page.evaluate(async (authorization) => {
          const reply = await fetch("/api/invoke", {
            method: "POST",
            headers: { Authorization: authorization, "Content-Type": "application/json" },
            body: JSON.stringify({ command: "vault_status" }),
          });
          return { status: reply.status, text: await reply.text() };
        }, `Bearer ${bearer}`);
      const accepted = await call(token);
      expect(accepted.status).toBe(200);
      expect(JSON.parse(accepted.text)).toMatchObject({ ok: true, data: { exists: false, unlocked: false } });
      const refused = await call(`${token.slice(1)}x`);
      expect(refused.status).toBe(401);
      expect(refused.text).toBe("Unauthorized");
    } finally {
      await context.close();
    }
  });
});
