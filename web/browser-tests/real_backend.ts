// The real back end behind local web mode, in a fresh data directory:
// - with TARNU_WEB_SERVE set, the application's own local web server
//   (`tarnu-web-serve <port>`, ready once it prints "ready", stopped by
//   closing its standard input);
// - otherwise a small node server in its place: it serves dist/ as the local
//   web server does (Host and Origin checks, bearer token, policy header,
//   host attribute) and hands each command to one long-running `tarnu-cmd`
//   (TARNU_CMD), one JSON line in, one reply line out. The few commands the
//   local web API answers without the vault's command bodies (the model
//   call, the fixed voice and quick-capture answers, the window-only
//   commands it refuses) are answered here the way that API answers them.
// Tests talk to either through `invoke`, as a second client of the server.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { envelope, invoke_over_http, plain_reply, read_body, serve_dist_file } from "./http_util.ts";

export type RealKind = "tarnu-cmd" | "tarnu-web-serve";

/**
 * Which real back end this run has, or null when none was given. In CI a
 * missing back end is an error, so the journeys never skip there unseen.
 */
export function real_backend_kind(): RealKind | null {
  if (process.env["TARNU_WEB_SERVE"]) return "tarnu-web-serve";
  if (process.env["TARNU_CMD"]) return "tarnu-cmd";
  if (process.env["CI"] === "true") {
    throw new Error("CI: set TARNU_CMD (the built tarnu-cmd) or TARNU_WEB_SERVE for the real back-end journeys");
  }
  return null;
}

export interface RealBackend {
  kind: RealKind;
  origin: string;
  token: string;
  /** One command as a second client of the server: its data, or throws its error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  close(): Promise<void>;
}

const UNSUPPORTED = "当前入口不支持此操作";
// Window commands the local web API does not offer.
const WINDOW_ONLY = new Set([
  "set_device_unlock",
  "unlock_device",
  "search_snapshot",
  "impact_lookup",
  "open_vaultwarden",
  "read_capture_clipboard",
  "set_quick_capture_enabled",
  "cloud_open",
  "cloud_open_payment",
  "web_open",
  "transcribe_voice",
  "cancel_voice_transcription",
  "prepare_voice_model",
  "open_voice_prerequisite",
  "prepare_local_model",
  "read_import_file",
  "save_export_file",
]);
// What the local web API answers without the vault: it has no voice, no
// quick capture and never warms the local model.
const FIXED_ANSWERS: Record<string, unknown> = {
  voice_status: { supported: false, ready: false, model: "", prerequisite: null },
  quick_capture_status: { enabled: false, shortcuts: [] },
  warm_local_model: null,
};

function fresh_home(): { root: string; env: NodeJS.ProcessEnv } {
  const root = mkdtempSync(join(tmpdir(), "tarnu-web-"));
  const runtime = join(root, "run");
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(join(root, "data"));
  return { root, env: { ...process.env, XDG_DATA_HOME: join(root, "data"), XDG_RUNTIME_DIR: runtime, TARNU_TEST_CHEAP_KDF: "1" } };
}

function exited(child: ChildProcess): Promise<void> {
  return child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((resolve) => child.once("exit", () => resolve()));
}

/** One tarnu-cmd process: requests are written in order and each reply line answers the oldest. */
class CommandProcess {
  private readonly child: ChildProcess;
  private readonly waiting: ((line: string) => void)[] = [];
  private stderr = "";

  constructor(path: string, env: NodeJS.ProcessEnv) {
    this.child = spawn(path, [], { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr!.on("data", (chunk: Buffer) => (this.stderr += chunk.toString("utf8")));
    createInterface({ input: this.child.stdout! }).on("line", (line) => this.waiting.shift()?.(line));
    // A write after the program ended fails here; its exit answers the waiting calls.
    this.child.stdin!.on("error", () => {});
    const fail_waiting = (why: string) => {
      const text = JSON.stringify({ ok: false, error: `tarnu-cmd ${why}: ${this.stderr.trim()}` });
      for (const answer of this.waiting.splice(0)) answer(text);
    };
    this.child.on("error", (error) => fail_waiting(`did not start (${error.message})`));
    this.child.on("exit", (code, signal) => fail_waiting(`ended (${code ?? signal})`));
  }

  /** The reply line of one command, as tarnu-cmd wrote it. */
  call(command: string, args: unknown): Promise<string> {
    if (this.child.exitCode !== null) return Promise.resolve(JSON.stringify({ ok: false, error: `tarnu-cmd ended: ${this.stderr.trim()}` }));
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin!.write(`${JSON.stringify({ command, args })}\n`);
    });
  }

  async close(): Promise<string> {
    this.child.stdin!.end();
    await exited(this.child);
    return this.child.exitCode === 0 ? "" : `tarnu-cmd exited with ${this.child.exitCode ?? this.child.signalCode}: ${this.stderr.trim()}`;
  }
}

// tarnu-cmd writes {"ok":true,"data":…}; the server's envelope has its keys
// in ascending order. The data's own text is passed on unchanged.
const OK_PREFIX = '{"ok":true,"data":';
function as_envelope(line: string): string {
  if (line.startsWith(OK_PREFIX) && line.endsWith("}")) return `{"data":${line.slice(OK_PREFIX.length, -1)},"ok":true}`;
  const reply = JSON.parse(line) as { error?: unknown };
  return envelope({ ok: false, error: String(reply.error) });
}

// The local web API's status has no bridge error and never device unlock.
function web_vault_status(line: string): string {
  const reply = JSON.parse(line) as { ok: boolean; data?: Record<string, unknown>; error?: string };
  if (!reply.ok || !reply.data) return as_envelope(line);
  const { bridgeError: _bridge, ...status } = reply.data;
  return envelope({ ok: true, data: { ...status, deviceUnlockEnabled: false } });
}

interface ChatRequest {
  config: { kind: string; baseUrl: string; model: string; apiKey: string; responseFormat: string };
  messages: { role: string; content: string }[];
  schema: unknown;
}

// The model call as the application makes it for a model server the user
// runs: the native chat call, or chat/completions for OpenAI-style services.
async function send_chat_request(request: ChatRequest): Promise<string> {
  const { config, messages, schema } = request;
  if (!Array.isArray(messages) || messages.length < 1 || messages.length > 4 || messages.some((m) => m.role !== "user" && m.role !== "system")) {
    throw new Error("模型请求无效或过长");
  }
  const openai = config.kind === "openai-compatible";
  const format = config.responseFormat === "json_schema" ? schema : config.responseFormat === "json_object" ? "json" : undefined;
  const body = openai
    ? { model: config.model, messages, temperature: 0.1, max_tokens: 3072, stream: false }
    : { model: config.model, messages, stream: false, think: false, keep_alive: "10m", ...(format === undefined ? {} : { format }) };
  let reply: Response;
  try {
    reply = await fetch(`${config.baseUrl.replace(/\/+$/, "")}/${openai ? "chat/completions" : "api/chat"}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(config.apiKey ? { Authorization: `Bearer ${config.apiKey}` } : {}) },
      body: JSON.stringify(body),
      redirect: "manual",
    });
  } catch {
    throw new Error("无法连接模型；请在设置中准备模型或检查连接");
  }
  if (reply.status < 200 || reply.status > 299) throw new Error(`模型返回 HTTP ${reply.status}；请检查地址、模型名称和兼容格式`);
  let parsed: { message?: { content?: unknown }; choices?: { message?: { content?: unknown } }[] };
  try {
    parsed = (await reply.json()) as typeof parsed;
  } catch {
    throw new Error("模型响应不是有效 JSON");
  }
  const content = openai ? parsed.choices?.[0]?.message?.content : parsed.message?.content;
  if (typeof content !== "string") throw new Error("模型没有返回文本提案");
  if (content === "") throw new Error("模型输出为空或过长，请缩短输入");
  return content;
}

async function route_command(cmd: CommandProcess, command: string, args: unknown): Promise<string> {
  if (WINDOW_ONLY.has(command)) return envelope({ ok: false, error: UNSUPPORTED });
  if (command in FIXED_ANSWERS) return envelope({ ok: true, data: FIXED_ANSWERS[command] });
  if (command === "vault_status") return web_vault_status(await cmd.call(command, args));
  if (command !== "ai_chat") return as_envelope(await cmd.call(command, args));
  // The model call: only with the vault unlocked, and holding nothing while the model answers.
  const status = JSON.parse(await cmd.call("vault_status", {})) as { data?: { unlocked?: boolean } };
  if (status.data?.unlocked !== true) return envelope({ ok: false, error: "Vault 已锁定，请重新解锁" });
  const request = (args as { request?: ChatRequest } | null)?.request;
  if (!request || typeof request !== "object" || !request.config) return envelope({ ok: false, error: "参数 request 无效" });
  try {
    return envelope({ ok: true, data: await send_chat_request(request) });
  } catch (error) {
    return envelope({ ok: false, error: (error as Error).message });
  }
}

function serve_with_tarnu_cmd(cmd: CommandProcess, token: string): Promise<Server> {
  let origin = "";
  const server = createServer((request, reply) => {
    void (async () => {
      // The local web server's transport rules, checked before anything else.
      if (request.headers.host !== new URL(origin).host) return plain_reply(reply, 403, "Forbidden");
      if (request.headers.origin !== undefined && request.headers.origin !== origin) return plain_reply(reply, 403, "Forbidden");
      const path = (request.url ?? "/").split("?")[0] ?? "/";
      if (path === "/api/invoke" && request.method === "POST") {
        if (request.headers.authorization !== `Bearer ${token}`) return plain_reply(reply, 401, "Unauthorized");
        let body: { command?: unknown; args?: unknown };
        try {
          body = JSON.parse(await read_body(request)) as typeof body;
        } catch {
          reply.writeHead(200, { "Content-Type": "application/json" }).end(envelope({ ok: false, error: "请求格式无效" }));
          return;
        }
        const answer =
          typeof body?.command === "string" ? await route_command(cmd, body.command, body.args ?? null) : envelope({ ok: false, error: "命令缺失" });
        reply.writeHead(200, { "Content-Type": "application/json" }).end(answer);
        return;
      }
      if (request.method !== "GET") return plain_reply(reply, 405, "Method not allowed");
      serve_dist_file("local-web", path, reply);
    })();
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      origin = `http://localhost:${(server.address() as AddressInfo).port}`;
      resolve(server);
    }),
  );
}

// A started server: its origin, and how to stop it (the failure text, or "").
interface Started {
  origin: string;
  stop(): Promise<string>;
}

async function start_tarnu_cmd(path: string, env: NodeJS.ProcessEnv, token: string): Promise<Started> {
  const cmd = new CommandProcess(path, env);
  const server = await serve_with_tarnu_cmd(cmd, token);
  return {
    origin: `http://localhost:${(server.address() as AddressInfo).port}`,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      return cmd.close();
    },
  };
}

function free_port(): Promise<number> {
  const probe = createServer();
  return new Promise((resolve) =>
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as AddressInfo;
      probe.close(() => resolve(port));
    }),
  );
}

async function start_web_serve(path: string, env: NodeJS.ProcessEnv, token: string): Promise<Started> {
  const port = await free_port();
  const child = spawn(path, [String(port)], { env: { ...env, TARNU_WEB_TOKEN: token }, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
  await new Promise<void>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", (line) => (line === "ready" ? resolve() : reject(new Error(`tarnu-web-serve: ${line}`))));
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`tarnu-web-serve exited with ${code}: ${stderr.trim()}`)));
  });
  return {
    origin: `http://localhost:${port}`,
    async stop() {
      child.stdin!.end();
      await exited(child);
      return child.exitCode === 0 ? "" : `tarnu-web-serve exited with ${child.exitCode ?? child.signalCode}: ${stderr.trim()}`;
    },
  };
}

/** Starts the real back end of this run in a fresh data directory. */
export async function start_real_backend(kind: RealKind): Promise<RealBackend> {
  const variable = kind === "tarnu-web-serve" ? "TARNU_WEB_SERVE" : "TARNU_CMD";
  const path = process.env[variable] ?? "";
  if (!existsSync(path)) throw new Error(`${variable}: no program at "${path}"; build it first`);
  const home = fresh_home();
  const token = randomBytes(32).toString("hex");
  const remove_home = () => rmSync(home.root, { recursive: true, force: true });
  let started: Started;
  try {
    started = await (kind === "tarnu-web-serve" ? start_web_serve : start_tarnu_cmd)(path, home.env, token);
  } catch (error) {
    remove_home();
    throw error;
  }
  const { origin } = started;
  return {
    kind,
    origin,
    token,
    invoke: (command, args) => invoke_over_http(origin, token, command, args),
    async close() {
      const failure = await started.stop();
      remove_home();
      if (failure) throw new Error(failure);
    },
  };
}
