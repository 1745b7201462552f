// The browser harness: Debian's Chromium driven by playwright-core, and the
// three ways into the built page.
// - preview: dist/ served alone, no back end;
// - local web: dist/ served with the local web server's policy header, the
//   entry page marked `data-varnello-host`, and POST /api/invoke answered by
//   the fake back end under the bearer-token rules (every HTTP request kept
//   in `requests`);
// - window: dist/ served with the window's policy and a fake
//   `window.__VARNELLO_IPC__` injected before any script, passing commands to
//   the fake back end, with a Linux desktop user agent.
// The browser only ever talks to servers of this harness on 127.0.0.1.
import { existsSync, readFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { FakeBackend } from "./fake_backend.ts";

export const DIST = join(import.meta.dirname, "../dist");
export const RESULTS = join(import.meta.dirname, "../test-results");
const CHROMIUM = process.env["TARNU_CHROMIUM"] ?? "/usr/bin/chromium";
const RATES_ORIGIN = "https://rates.example.invalid";

export const LOCAL_WEB_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  `connect-src 'self' ${RATES_ORIGIN}; object-src 'none'; frame-ancestors 'none'; base-uri 'none'`;
export const WINDOW_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  `connect-src ipc: http://ipc.localhost ${RATES_ORIGIN}; object-src 'none'; base-uri 'self'`;

export const ACCESS_TOKEN = "a".repeat(64);
export const LINUX_USER_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";

const CONTENT_TYPES: Record<string, string> = {
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".html": "text/html; charset=utf-8",
};

export type Mode = "preview" | "local-web" | "window";

export interface HttpRequest {
  method: string;
  path: string;
  authorization: string;
  command?: string;
}

export function launch_browser(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}: run scripts/install-deps`);
  // playwright gives every launch a fresh temporary profile directory.
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

function read_body(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

// The envelope with its keys in ascending order, as the application writes it.
function envelope(outcome: { ok: true; data: unknown } | { ok: false; error: string }): string {
  return outcome.ok ? JSON.stringify({ data: outcome.data ?? null, ok: true }) : JSON.stringify({ error: outcome.error, ok: false });
}

async function run_command(backend: FakeBackend, command: string, args: Record<string, unknown>) {
  try {
    return { ok: true as const, data: await backend.invoke(command, args) };
  } catch (error) {
    return { ok: false as const, error: error instanceof Error ? error.message : String(error) };
  }
}

/** Serves dist/ for one mode; in local web mode also the command endpoint. */
export function serve(mode: Mode, backend: FakeBackend, requests: HttpRequest[]): Promise<Server> {
  const policy = mode === "window" ? WINDOW_POLICY : LOCAL_WEB_POLICY;
  const server = createServer((request, reply) => {
    void (async () => {
      const path = (request.url ?? "/").split(/[?#]/)[0] ?? "/";
      const logged: HttpRequest = { method: request.method ?? "", path, authorization: request.headers.authorization ?? "" };
      requests.push(logged);
      if (mode === "local-web" && path === "/api/invoke") {
        if (request.method !== "POST") {
          reply.writeHead(405, { "Content-Type": "text/plain" }).end("Method not allowed");
          return;
        }
        if (logged.authorization !== `Bearer ${ACCESS_TOKEN}`) {
          reply.writeHead(401, { "Content-Type": "text/plain" }).end("Unauthorized");
          return;
        }
        const body = JSON.parse(await read_body(request)) as { command: string; args?: Record<string, unknown> };
        logged.command = body.command;
        const outcome = await run_command(backend, body.command, body.args ?? {});
        reply.writeHead(200, { "Content-Type": "application/json", "Content-Security-Policy": policy }).end(envelope(outcome));
        return;
      }
      const relative = path === "/" ? "index.html" : path.replace(/^\/+/, "");
      const file = normalize(join(DIST, relative));
      if (!file.startsWith(DIST) || !existsSync(file)) {
        reply.writeHead(404, { "Content-Type": "text/plain; charset=UTF-8" }).end("Not found");
        return;
      }
      let body: Buffer | string = readFileSync(file);
      if (relative === "index.html" && mode === "local-web") {
        body = body.toString("utf8").replace("<html", "<html data-varnello-host");
      }
      const suffix = relative.slice(relative.lastIndexOf("."));
      reply.writeHead(200, {
        "Content-Type": CONTENT_TYPES[suffix] ?? "application/octet-stream",
        "Cache-Control": "no-store",
        "Content-Security-Policy": policy,
      });
      reply.end(body);
    })();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page before its scripts: a bridge whose commands go to the
// harness and whose event listeners the harness can call.
function install_fake_bridge(): void {
  type Callback = (message: { event: string; id: number; payload: unknown }) => void;
  const callbacks = new Map<number, Callback>();
  const listeners: { event: string; handler: number; id: number }[] = [];
  let next = 1;
  const harness = (window as unknown as { __harness_invoke: (command: string, args: unknown) => Promise<{ ok: boolean; data?: unknown; error?: string }> })
    .__harness_invoke;
  const bridge = {
    invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
      if (command === "plugin:event|listen") {
        const id = next++;
        listeners.push({ event: String(args.event), handler: Number(args.handler), id });
        return Promise.resolve(id);
      }
      if (command === "plugin:event|unlisten") {
        const index = listeners.findIndex((listener) => listener.id === args.eventId);
        if (index >= 0) listeners.splice(index, 1);
        return Promise.resolve(null);
      }
      return harness(command, args).then((outcome) => {
        if (outcome.ok) return outcome.data ?? null;
        throw outcome.error;
      });
    },
    registerCallback(callback: Callback): number {
      const id = next++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id: number): void {
      callbacks.delete(id);
    },
    emit(event: string, payload: unknown): number {
      let delivered = 0;
      for (const listener of listeners) {
        const callback = callbacks.get(listener.handler);
        if (listener.event === event && callback) {
          callback({ event, id: listener.id, payload });
          delivered += 1;
        }
      }
      return delivered;
    },
  };
  Object.defineProperty(window, "__VARNELLO_IPC__", { value: bridge });
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  backend: FakeBackend;
  requests: HttpRequest[];
  origin: string;
  problems: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  backend?: FakeBackend;
  width?: number;
  height?: number;
  /** Install the page clock before navigation so tests can run the poll. */
  clock?: boolean;
  reduced_motion?: boolean;
  /** Address after the origin, e.g. "/#access=…"; none opens nothing yet. */
  path?: string | null;
}

export async function open_page(browser: Browser, mode: Mode, options: OpenOptions = {}): Promise<OpenedPage> {
  const backend = options.backend ?? new FakeBackend();
  const requests: HttpRequest[] = [];
  const server = await serve(mode, backend, requests);
  const origin = `http://localhost:${(server.address() as AddressInfo).port}`;
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1280, height: options.height ?? 800 },
    reducedMotion: options.reduced_motion ? "reduce" : "no-preference",
    ...(mode === "window" ? { userAgent: LINUX_USER_AGENT } : {}),
  });
  if (mode === "window") {
    await context.exposeFunction("__harness_invoke", (command: string, args: Record<string, unknown>) =>
      run_command(backend, command, args ?? {}),
    );
    await context.addInitScript(install_fake_bridge);
  }
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().includes("401")) problems.push(message.text());
  });
  if (options.clock) await page.clock.install();
  const path = options.path === undefined ? (mode === "local-web" ? `/#access=${ACCESS_TOKEN}` : "/") : options.path;
  if (path !== null) await page.goto(`${origin}${path}`);
  return {
    page,
    context,
    backend,
    requests,
    origin,
    problems,
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/** The commands the page sent through /api/invoke, in order. */
export function commands_sent(requests: readonly HttpRequest[]): string[] {
  return requests.flatMap((request) => (request.command ? [request.command] : []));
}
