// The browser harness: Debian's Chromium driven by playwright-core, and the
// four ways into the built page.
// - preview: dist/ served alone, no back end;
// - local web: dist/ served with the local web server's policy header, the
//   entry page marked `data-varnello-host`, and POST /api/invoke answered by
//   the fake back end under the bearer-token rules (every HTTP request kept
//   in `requests`);
// - real local web: the real back end (real_backend.ts) in a fresh data
//   directory, with the page's requests to it logged from the browser's side
//   and a fake model on loopback (fake_model.ts) that the vault's AI
//   settings point at;
// - window: dist/ served with the window's policy and a fake
//   `window.__VARNELLO_IPC__` injected before any script, passing commands to
//   the fake back end, with a Linux desktop user agent.
// The browser only ever talks to servers on 127.0.0.1.
import { existsSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { FakeModel } from "./fake_model.ts";
import { envelope, LOCAL_WEB_POLICY, plain_reply, read_body, serve_dist_file, WINDOW_POLICY, type Mode } from "./http_util.ts";
import { start_real_backend, type RealBackend, type RealKind } from "./real_backend.ts";

export { DIST, LOCAL_WEB_POLICY, WINDOW_POLICY, type Mode } from "./http_util.ts";
export { real_backend_kind, type RealBackend, type RealKind } from "./real_backend.ts";
export { FakeModel } from "./fake_model.ts";
export const RESULTS = join(import.meta.dirname, "../test-results");
const CHROMIUM = process.env["TARNU_CHROMIUM"] ?? "/usr/bin/chromium";

export const ACCESS_TOKEN = "a".repeat(64);
export const LINUX_USER_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";

export interface HttpRequest {
  method: string;
  path: string;
  authorization: string;
  command?: string;
  /** The command's arguments, in the real local web mode. */
  args?: Record<string, unknown>;
}

/**
 * Chromium for the journeys; `webgl` renders WebGL in software (the graph
 * journeys) instead of turning the GPU off; `args` are added switches (a
 * fake microphone, say).
 */
export function launch_browser(options: { webgl?: boolean; args?: readonly string[] } = {}): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`no Chromium at ${CHROMIUM}: run scripts/install-deps`);
  // playwright gives every launch a fresh temporary profile directory.
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      "--headless",
      "--no-sandbox",
      ...(options.webgl ? ["--enable-unsafe-swiftshader", "--use-angle=swiftshader"] : ["--disable-gpu"]),
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      ...(options.args ?? []),
    ],
  });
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
          plain_reply(reply, 405, "Method not allowed");
          return;
        }
        if (logged.authorization !== `Bearer ${ACCESS_TOKEN}`) {
          plain_reply(reply, 401, "Unauthorized");
          return;
        }
        const body = JSON.parse(await read_body(request)) as { command: string; args?: Record<string, unknown> };
        logged.command = body.command;
        const outcome = await run_command(backend, body.command, body.args ?? {});
        reply.writeHead(200, { "Content-Type": "application/json", "Content-Security-Policy": policy }).end(envelope(outcome));
        return;
      }
      serve_dist_file(mode, path, reply);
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
    // The reply's text as the window host writes it ("ok" first), unread.
    invokeText(command: string, args: Record<string, unknown>): Promise<string> {
      return harness(command, args).then((outcome) =>
        JSON.stringify(outcome.ok ? { ok: true, data: outcome.data ?? null } : { ok: false, error: outcome.error }),
      );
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
  /** Lets the page reach a routed address its policy refuses (the preview's model provider). */
  bypass_csp?: boolean;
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
    bypassCSP: options.bypass_csp === true,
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

export interface RealPage {
  page: Page;
  context: BrowserContext;
  backend: RealBackend;
  model: FakeModel;
  /** Every request the page sent to the back end's origin, in order. */
  requests: HttpRequest[];
  origin: string;
  problems: string[];
  close(): Promise<void>;
}

export interface RealOptions {
  /** Runs against the fresh back end before the page opens (create a vault, fill it). */
  prepare?: (backend: RealBackend, model: FakeModel) => Promise<void>;
  clock?: boolean;
  /** Address after the origin; by default the token in the fragment. */
  path?: string;
  /** Added to the back end's environment (undefined removes a variable). */
  env?: Record<string, string | undefined>;
}

/** Opens the page in local web mode against a fresh real back end of `kind`. */
export async function open_real_page(browser: Browser, kind: RealKind, options: RealOptions = {}): Promise<RealPage> {
  const backend = await start_real_backend(kind, options.env);
  const model = await new FakeModel().start();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const requests: HttpRequest[] = [];
  const problems: string[] = [];
  const close = async () => {
    await context.close();
    await model.close();
    await backend.close();
  };
  try {
    await options.prepare?.(backend, model);
    context.on("request", (request) => {
      const url = new URL(request.url());
      if (url.origin !== backend.origin) return;
      const logged: HttpRequest = { method: request.method(), path: url.pathname, authorization: request.headers()["authorization"] ?? "" };
      if (url.pathname === "/api/invoke") {
        const body = request.postDataJSON() as { command?: string; args?: Record<string, unknown> } | null;
        logged.command = body?.command ?? "";
        logged.args = body?.args ?? {};
      }
      requests.push(logged);
    });
    const page = await context.newPage();
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error" && !message.text().includes("401")) problems.push(message.text());
    });
    if (options.clock) await page.clock.install();
    await page.goto(`${backend.origin}${options.path ?? `/#access=${backend.token}`}`);
    return { page, context, backend, model, requests, origin: backend.origin, problems, close };
  } catch (error) {
    await close().catch(() => {});
    throw error;
  }
}

export const REAL_PASSWORD = "correct horse battery";

/**
 * Creates the vault on a fresh real back end and gives it the sample
 * vault's entities and events; with a model, AI settings that point at it.
 */
export async function prepare_sample_vault(backend: RealBackend, model?: FakeModel): Promise<void> {
  await backend.invoke("initialize_vault", { password: REAL_PASSWORD });
  const snapshot = (await backend.invoke("load_snapshot")) as Record<string, unknown>;
  const sample = sample_vault();
  await backend.invoke("save_snapshot", { snapshot: { ...snapshot, entities: sample.entities, events: sample.events } });
  if (model) await backend.invoke("save_ai_config", { config: model.ai_config });
}

/** The commands a real page sent with their arguments, for one command name. */
export function sent_args(requests: readonly HttpRequest[], command: string): Record<string, unknown>[] {
  return requests.flatMap((request) => (request.command === command ? [request.args ?? {}] : []));
}
