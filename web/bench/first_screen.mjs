// Time from navigation to the first screen of the browser preview, in
// Debian's Chromium: five fresh tabs, each timed from `goto` until the page's
// first heading is drawn; the median is printed. Build first (npm run build).
// Usage, from web/: node bench/first_screen.mjs
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const DIST = fileURLToPath(new URL("../dist", import.meta.url));
const RUNS = 5;
const TYPES = { ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".html": "text/html; charset=utf-8" };

if (!existsSync(join(DIST, "index.html"))) {
  console.error("no dist/index.html: run npm run build first");
  process.exit(2);
}

const server = createServer((request, reply) => {
  const path = (request.url ?? "/").split("?")[0];
  const relative = path === "/" ? "index.html" : path.replace(/^\/+/, "");
  const file = normalize(join(DIST, relative));
  if (!file.startsWith(DIST) || !existsSync(file)) return reply.writeHead(404).end();
  reply.writeHead(200, { "Content-Type": TYPES[relative.slice(relative.lastIndexOf("."))] ?? "application/octet-stream", "Cache-Control": "no-store" });
  reply.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://localhost:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.TARNU_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const times = [];
try {
  for (let run = 0; run < RUNS; run += 1) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const start = performance.now();
    await page.goto(`${origin}/`);
    await page.waitForSelector("#app h1");
    times.push(performance.now() - start);
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}
times.sort((a, b) => a - b);
console.log(`first screen of the preview: median ${times[Math.floor(RUNS / 2)].toFixed(1)} ms over ${RUNS} runs (${times.map((t) => t.toFixed(0)).join(", ")} ms)`);
