// The full vault in the user's browser: the local web server's program
// (tarnu-web-serve, Release) over a generated vault, driven in Debian's
// Chromium, each figure set against the time the same page takes to fetch
// and JSON.parse the same snapshot text once, in the same run:
//   - unlock: from the click on 解锁 to a usable home (heading shown, no
//     command in flight, a frame drawn), at most 3x;
//   - poll: the main thread's busy time (the browser's TaskDuration) for one
//     poll of the unchanged vault, less that of as long an idle stretch, at
//     most 0.1x;
//   - capture: a typed bookkeeping text from the click on 整理预览 to the
//     staged proposal's heading (the rules, no model), at most 3x.
// Vaults that cannot be saved (the backup limit) are reported as such.
//
// Usage (bench/full_vault.sh builds both programs and calls this):
//   node bench/full_vault.mjs <tarnu_full_vault_serve> <tarnu_full_vault_maker>
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const [serve_path, maker_path] = process.argv.slice(2);
if (!serve_path || !maker_path) {
  console.error("usage: node bench/full_vault.mjs <tarnu_full_vault_serve> <tarnu_full_vault_maker>");
  process.exit(2);
}
const PASSWORD = "full vault benchmark password";
const TOKEN = "b".repeat(64);
const VAULTS = [
  { entities: 20000, transactions: 38400 },
  { entities: 20000, transactions: 100000 },
];
const TARGETS = { unlock: 3, poll: 0.1, capture: 3 };

function free_port() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function start_server(home, port) {
  const env = { ...process.env, XDG_DATA_HOME: join(home, "data"), XDG_RUNTIME_DIR: join(home, "run"), TARNU_WEB_TOKEN: TOKEN };
  const child = spawn(serve_path, [String(port)], { env, stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => line === "ready" && resolve(child));
    child.on("exit", (code) => reject(new Error(`tarnu-web-serve ended (${code})`)));
  });
}

// Commands the page has sent and not yet had answered.
function track_commands(page) {
  const open = new Set();
  page.on("request", (request) => request.url().endsWith("/api/invoke") && open.add(request));
  const done = (request) => open.delete(request);
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return {
    async settled() {
      while (open.size > 0) await page.waitForTimeout(5);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    },
  };
}

async function task_ms(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration").value * 1000;
}

async function run_vault(browser, { entities, transactions }) {
  const label = `${entities.toLocaleString("en")} entities + ${transactions.toLocaleString("en")} transactions`;
  const home = mkdtempSync(join(tmpdir(), "tarnu-full-vault-"));
  let server = null;
  try {
    mkdirSync(join(home, "run"), { mode: 0o700 });
    const db = join(home, "data", "org.pexoni.tarnu", "tarnu.sqlite");
    const made = spawnSync(maker_path, [db, String(entities), String(transactions), PASSWORD], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`maker failed: ${made.stderr}`);
    const facts = JSON.parse(made.stdout.trim());
    const sizes = `snapshot ${(facts.snapshotBytes / 1e6).toFixed(1)} MB of JSON, backup ${(facts.backupBytes / 1e6).toFixed(1)} MB`;
    if (!facts.saved) {
      console.log(`${label}: cannot be saved, so it cannot be loaded at all (${facts.error}; ${sizes}, over the 134,217,728-byte backup limit)`);
      return;
    }
    const port = await free_port();
    server = await start_server(home, port);
    const origin = `http://localhost:${port}`;
    const context = await browser.newContext();
    const page = await context.newPage();
    const commands = track_commands(page);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.goto(`${origin}/#access=${TOKEN}`);
    await page.getByRole("heading", { name: "解锁记忆库" }).waitFor({ timeout: 120000 });

    // Unlock to a usable home. The heading is watched at every frame in the
    // page: a locator's wait polls at growing intervals (500 ms apart after
    // the first 270 ms), which would time the poll, not the page.
    await page.getByLabel("主密码").fill(PASSWORD);
    const home_shown = page.waitForFunction(() => [...document.querySelectorAll("h1")].some((h) => h.textContent?.trim() === "随手记"), null, {
      polling: "raf",
      timeout: 120000,
    });
    let start = performance.now();
    await page.getByRole("button", { name: "解锁" }).click();
    await home_shown;
    await page.getByRole("heading", { name: "随手记" }).waitFor({ timeout: 120000 });
    await commands.settled();
    const unlock = performance.now() - start;

    // The reference: the same snapshot text fetched and parsed once in this
    // page; the median of three such loads.
    const references = [];
    for (let i = 0; i < 3; i += 1) {
      references.push(
        await page.evaluate(async (token) => {
          const begin = performance.now();
          const reply = await fetch("/api/invoke", {
            method: "POST",
            headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
            body: JSON.stringify({ command: "load_snapshot", args: null }),
          });
          const text = await reply.text();
          const fetched = performance.now();
          const parsed = JSON.parse(text);
          if (!parsed.ok) throw new Error(parsed.error);
          const end = performance.now();
          return { ms: end - begin, parse_ms: end - fetched, bytes: text.length };
        }, TOKEN),
      );
    }
    references.sort((a, b) => a.ms - b.ms);
    const reference = references[1];

    // One poll of the unchanged vault, the page woken as a focus wakes it.
    const quiet = async () => {
      const before = await task_ms(cdp);
      const begin = performance.now();
      await page.waitForTimeout(300);
      return { busy: (await task_ms(cdp)) - before, ms: performance.now() - begin };
    };
    await quiet();
    const polled = page.waitForResponse((r) => r.url().endsWith("/api/invoke") && (r.request().postData() ?? "").includes("load_snapshot"), { timeout: 120000 });
    const busy_before = await task_ms(cdp);
    start = performance.now();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    // Playwright's finished() never settles for a 304 reply; the commands
    // tracker sees the request finish.
    await polled;
    await commands.settled();
    await page.waitForTimeout(300);
    const poll_busy_raw = (await task_ms(cdp)) - busy_before;
    const poll_span = performance.now() - start;
    const idle = await quiet();
    const poll_busy = Math.max(0, poll_busy_raw - (idle.busy * poll_span) / idle.ms);

    // A typed capture to its staged proposal, and the server's time for
    // each command it sends (request sent to the first byte of the answer).
    await page.getByLabel("告诉Tolvane一件事").fill("午餐22.5，打车14.7");
    const timings = [];
    const timed = (request) => {
      if (!request.url().endsWith("/api/invoke")) return;
      const { requestStart, responseStart } = request.timing();
      let command = "?";
      try {
        command = JSON.parse(request.postData() ?? "{}").command ?? "?";
      } catch {
        // A body that is not JSON keeps the command unnamed.
      }
      timings.push({ command, ms: responseStart - requestStart });
    };
    page.on("requestfinished", timed);
    start = performance.now();
    await page.getByRole("button", { name: "整理预览" }).click();
    await page.getByRole("heading", { name: "变更预览" }).waitFor({ timeout: 300000 });
    const capture = performance.now() - start;
    await commands.settled();
    page.off("requestfinished", timed);
    await context.close();

    const row = (name, ms) => {
      const ratio = ms / reference.ms;
      const verdict = ratio <= TARGETS[name] ? "meets" : "misses";
      return `  ${name.padEnd(8)} ${ms.toFixed(0).padStart(7)} ms  ${ratio.toFixed(2).padStart(6)}x  (target at most ${TARGETS[name]}x: ${verdict})`;
    };
    console.log(`${label} (${sizes}):`);
    console.log(
      `  fetch and JSON.parse of the snapshot text once: ${reference.ms.toFixed(0)} ms (${(reference.bytes / 1e6).toFixed(1)} MB; JSON.parse ${reference.parse_ms.toFixed(0)} ms; median of ${references.map((r) => r.ms.toFixed(0)).join(", ")} ms)`,
    );
    console.log(row("unlock", unlock));
    console.log(`${row("poll", poll_busy)} main thread busy, over ${poll_span.toFixed(0)} ms`);
    console.log(row("capture", capture));
    console.log(
      `  capture's commands, server time: ${timings.map((c) => `${c.command} ${c.ms.toFixed(0)} ms (${(c.ms / reference.ms).toFixed(2)}x)`).join(", ")}`,
    );
  } finally {
    if (server) {
      server.stdin.end();
      await new Promise((resolve) => server.once("exit", resolve));
    }
    rmSync(home, { recursive: true, force: true });
  }
}

const browser = await chromium.launch({
  executablePath: process.env.TARNU_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
try {
  for (const vault of VAULTS) await run_vault(browser, vault);
} finally {
  await browser.close();
}
