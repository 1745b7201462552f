// A fake self-hosted sync server on 127.0.0.1 for the journeys on the real
// back end: "/api/sync" as the client relies on it, one file behind a bearer
// token, its entity tag the quoted SHA-256 of its bytes; GET answers 404
// while no file is stored; PUT honours If-Match (the current tag) and
// If-None-Match "*" (only when absent) with 412 otherwise. Every request is
// recorded with its method, preconditions and body size.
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
}

const tag_of = (file: Buffer) => `"${createHash("sha256").update(file).digest("hex")}"`;

export class FakeSyncServer {
  /** The stored sync file, or null when none was uploaded. */
  file: Buffer | null = null;
  readonly requests: SyncRequest[] = [];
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
    };
    this.requests.push(seen);
    const text = (status: number, message: string): void => void reply.writeHead(status, { "Content-Type": "text/plain; charset=UTF-8" }).end(message);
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
