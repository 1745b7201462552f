// Loads the built page in a real Chromium under the two content security
// policies it must live with: the local web server's (with the page marked as
// served by the application) and the window's. The page must mount, log no
// policy violation or error, and in local web mode move the access token out
// of the address.
//
// Needs Debian's chromium (installed by scripts/install-deps); the browser
// only ever talks to a server of this test on the loopback address.
import { existsSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, normalize } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chromium, type Browser } from "playwright-core";

const DIST = join(import.meta.dirname, "../../dist");
const CHROMIUM = process.env["TARNU_CHROMIUM"] ?? "/usr/bin/chromium";
const RATES_ORIGIN = "https://rates.example.invalid";

const LOCAL_WEB_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  `connect-src 'self' ${RATES_ORIGIN}; object-src 'none'; frame-ancestors 'none'; base-uri 'none'`;
const WINDOW_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  `connect-src ipc: http://ipc.localhost ${RATES_ORIGIN}; object-src 'none'; base-uri 'self'`;

const CONTENT_TYPES: Record<string, string> = {
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".html": "text/html; charset=utf-8",
};

// Serves dist/ like the application does: every reply with the policy, the
// entry page optionally marked as served by the local web server.
function serve_dist(policy: string, mark_local_web: boolean): Promise<Server> {
  const server = createServer((request, reply) => {
    const path = (request.url ?? "/").split("?")[0] ?? "/";
    const relative = path === "/" ? "index.html" : path.replace(/^\/+/, "");
    const file = normalize(join(DIST, relative));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      reply.writeHead(404, { "Content-Type": "text/plain; charset=UTF-8" }).end("Not found");
      return;
    }
    let body: Buffer | string = readFileSync(file);
    if (relative === "index.html" && mark_local_web) {
      body = body.toString("utf8").replace("<html", "<html data-varnello-host");
    }
    const suffix = relative.slice(relative.lastIndexOf("."));
    reply.writeHead(200, {
      "Content-Type": CONTENT_TYPES[suffix] ?? "application/octet-stream",
      "Cache-Control": "no-store",
      "Content-Security-Policy": policy,
    });
    reply.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

let browser: Browser;

beforeAll(async () => {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}: run scripts/install-deps`);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}, 60_000);

afterAll(async () => {
  await browser?.close();
});

describe.each([
  { name: "local web server", policy: LOCAL_WEB_POLICY, local_web: true },
  { name: "window", policy: WINDOW_POLICY, local_web: false },
])("built page under the $name policy", ({ policy, local_web }) => {
  it("mounts without errors and handles the access fragment", async () => {
    const server = await serve_dist(policy, local_web);
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const problems: string[] = [];
      page.on("console", (message) => {
        if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
      });
      page.on("pageerror", (error) => problems.push(error.message));

      const { port } = server.address() as AddressInfo;
      await page.goto(`http://localhost:${port}/#access=abc`);
      await page.waitForSelector("#app h1");

      expect(await page.textContent("#app h1")).toBe("Varnello");
      expect(await page.evaluate(() => document.styleSheets.length)).toBeGreaterThan(0);
      const stored = await page.evaluate(() => sessionStorage.getItem("varnello-access"));
      if (local_web) {
        expect(stored).toBe("abc");
        expect(page.url()).toBe(`http://localhost:${port}/`);
      } else {
        expect(stored).toBeNull();
        expect(page.url()).toBe(`http://localhost:${port}/#access=abc`);
      }
      expect(problems).toEqual([]);
    } finally {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
    }
  }, 30_000);
});
