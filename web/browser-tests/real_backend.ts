// The real back end behind local web mode, in a fresh data directory: the
// application's own local web server (`tarnu-web-serve <port>`, whose path
// comes in TARNU_WEB_SERVE; ready once it prints "ready", stopped by closing
// its standard input). Tests talk to it through `invoke`, as a second client
// of the server.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { invoke_over_http } from "./http_util.ts";

export type RealKind = "tarnu-web-serve";

/**
 * Which real back end this run has, or null when none was given. In CI a
 * missing back end is an error, so the journeys never skip there unseen.
 */
export function real_backend_kind(): RealKind | null {
  if (process.env["TARNU_WEB_SERVE"]) return "tarnu-web-serve";
  if (process.env["CI"] === "true") {
    throw new Error("CI: set TARNU_WEB_SERVE (the built tarnu-web-serve) for the real back-end journeys");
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

function fresh_home(extra: Record<string, string>): { root: string; env: NodeJS.ProcessEnv } {
  const root = mkdtempSync(join(tmpdir(), "tarnu-web-"));
  const runtime = join(root, "run");
  mkdirSync(runtime, { mode: 0o700 });
  mkdirSync(join(root, "data"));
  return { root, env: { ...process.env, XDG_DATA_HOME: join(root, "data"), XDG_RUNTIME_DIR: runtime, TARNU_TEST_CHEAP_KDF: "1", ...extra } };
}

function exited(child: ChildProcess): Promise<void> {
  return child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((resolve) => child.once("exit", () => resolve()));
}

// A started server: its origin, and how to stop it (the failure text, or "").
interface Started {
  origin: string;
  stop(): Promise<string>;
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

// The port is probed free and then taken by the server, so a program beside
// this one may take it in between: the server then says so and exits, and
// another port is tried.
const PORT_TAKEN = "网页端口被占用";

async function start_web_serve(path: string, env: NodeJS.ProcessEnv, token: string): Promise<Started> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await start_web_serve_on(await free_port(), path, env, token);
    } catch (error) {
      if (attempt === 5 || !String(error).includes(PORT_TAKEN)) throw error;
    }
  }
}

async function start_web_serve_on(port: number, path: string, env: NodeJS.ProcessEnv, token: string): Promise<Started> {
  const child = spawn(path, [String(port)], { env: { ...env, TARNU_WEB_TOKEN: token }, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString("utf8")));
  await new Promise<void>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", (line) => (line === "ready" ? resolve() : reject(new Error(`tarnu-web-serve: ${line}`))));
    child.once("error", reject);
    // "close" comes once the standard streams are read out, so the text of
    // a refusal is whole.
    child.once("close", (code) => reject(new Error(`tarnu-web-serve exited with ${code}: ${stderr.trim()}`)));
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

/**
 * Starts the real back end of this run in a fresh data directory; `env`
 * adds to (or, with undefined, removes from) the server's environment.
 */
export async function start_real_backend(kind: RealKind, env: Record<string, string | undefined> = {}): Promise<RealBackend> {
  const path = process.env["TARNU_WEB_SERVE"] ?? "";
  if (!existsSync(path)) throw new Error(`TARNU_WEB_SERVE: no program at "${path}"; build it first`);
  const home = fresh_home({});
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete home.env[name];
    else home.env[name] = value;
  }
  const token = randomBytes(32).toString("hex");
  const remove_home = () => rmSync(home.root, { recursive: true, force: true });
  let started: Started;
  try {
    started = await start_web_serve(path, home.env, token);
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
