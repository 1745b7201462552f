// A fake self-hosted sync server on 127.0.0.1 for the journeys on the real
// back end: "/api/sync" as the client relies on it, one file behind a bearer
// token, its entity tag the quoted SHA-256 of its bytes; GET answers 404
// while no file is stored; PUT honours If-Match (the current tag) and
// If-None-Match "*" (only when absent) with 412 otherwise. Beside it the
// server's device-code sign-in (pending as often as the test says, then
// the token) and the exchange of a cloud account's one-time ticket for the
// token at "/api/sync/connect" (refused with a message as often as the test
// says). Every request is recorded with its method, preconditions and body.
import { createHash } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface SyncRequest {
  method: string;
  path: string;
  authorization: string;
  if_match: string;
  if_none_match: string;
  bytes: number;
  /** The body of a JSON request, else null. */
  json: unknown;
  /** When it arrived (milliseconds of the test's own clock). */
  at: number;
}

export const SERVER_USER_CODE = "SYNC-0001";

const tag_of = (file: Buffer) => `"${createHash("sha256").update(file).digest("hex")}"`;

export class FakeSyncServer {
  /** The stored sync file, or null when none was uploaded. */
  file: Buffer | null = null;
  readonly requests: SyncRequest[] = [];
  /** How many device token requests answer "authorization_pending" before the token. */
  pending_polls = 0;
  /** The ticket "/api/sync/connect" exchanges for the token. */
  ticket = "journey-ticket";
  /** How many ticket exchanges are refused with `connect_message` before one succeeds. */
  connect_failures = 0;
  connect_message = "服务器暂时不可用";
  origin = "";
  readonly token: string;
  private server: Server | null = null;

  constructor(token: string) {
    this.token = token;
  }

  async start(): Promise<this> {
    this.server = createServer((request, reply) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => this.answer(request, Buffer.concat(chunks), reply));
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  /** The requests of one method and path, in order. */
  sent(method: string, path: string): SyncRequest[] {
    return this.requests.filter((request) => request.method === method && request.path === path);
  }

  /** The sync endpoint, as VARNELLO_SELF_SYNC_URL names it. */
  url(): string {
    return `${this.origin}/api/sync`;
  }

  async close(): Promise<void> {
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  private answer(request: IncomingMessage, body: Buffer, reply: ServerResponse): void {
    const header = (name: string) => String(request.headers[name] ?? "");
    const seen: SyncRequest = {
      method: request.method ?? "",
      path: request.url ?? "",
      authorization: header("authorization"),
      if_match: header("if-match"),
      if_none_match: header("if-none-match"),
      bytes: body.length,
      json: (request.headers["content-type"] ?? "").startsWith("application/json") ? JSON.parse(body.toString("utf8")) : null,
      at: Date.now(),
    };
    this.requests.push(seen);
    const text = (status: number, message: string): void => void reply.writeHead(status, { "Content-Type": "text/plain; charset=UTF-8" }).end(message);
    const json = (status: number, value: unknown): void => void reply.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
    if (seen.method === "POST" && seen.path === "/api/auth/device/code") {
      return json(200, { device_code: "sync-device", user_code: SERVER_USER_CODE, expires_in: 600, interval: 5 });
    }
    if (seen.method === "POST" && seen.path === "/api/auth/device/token") {
      if ((seen.json as { device_code?: unknown } | null)?.device_code !== "sync-device") return json(400, { error: "invalid_grant" });
      if (this.pending_polls > 0) {
        this.pending_polls -= 1;
        return json(400, { error: "authorization_pending" });
      }
      return json(200, { access_token: this.token, token_type: "Bearer" });
    }
    if (seen.method === "POST" && seen.path === "/api/sync/connect") {
      if (this.connect_failures > 0) {
        this.connect_failures -= 1;
        return json(503, { message: this.connect_message });
      }
      if ((seen.json as { ticket?: unknown } | null)?.ticket !== this.ticket) return json(403, { message: "连接授权无效" });
      return json(200, { token: this.token });
    }
    if (seen.path !== "/api/sync") return text(404, "not found");
    if (seen.authorization !== `Bearer ${this.token}`) return text(401, "unauthorized");
    if (seen.method === "GET") {
      if (!this.file) return text(404, "no sync file");
      reply.writeHead(200, { "Content-Type": "application/json", ETag: tag_of(this.file) }).end(this.file);
      return;
    }
    if (seen.method !== "PUT") return text(405, "method not allowed");
    if (seen.if_none_match === "*" && this.file) return text(412, "exists");
    if (seen.if_match && (!this.file || seen.if_match !== tag_of(this.file))) return text(412, "changed");
    const created = this.file === null;
    this.file = body;
    reply.writeHead(created ? 201 : 204, { ETag: tag_of(body) }).end();
  }
}
