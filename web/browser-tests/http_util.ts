// What the harness's HTTP servers share: the built page's files served under
// the policy of the mode (the entry page marked `data-varnello-host` in local
// web mode), request bodies, the result envelope, and command calls sent to
// a local web server as a second client would send them.
import { existsSync, readFileSync } from "node:fs";
import { request as http_request, type IncomingMessage, type ServerResponse } from "node:http";
import { join, normalize } from "node:path";

export const DIST = join(import.meta.dirname, "../dist");
// The rate service the build fetches from: the policies must allow exactly it.
export const RATES_ORIGIN = (JSON.parse(readFileSync(join(import.meta.dirname, "../build-settings.json"), "utf8")) as { exchangeRateOrigin: string })
  .exchangeRateOrigin;

export const LOCAL_WEB_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  `connect-src 'self' ${RATES_ORIGIN}; object-src 'none'; frame-ancestors 'none'; base-uri 'none'`;
export const WINDOW_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  `connect-src ipc: http://ipc.localhost ${RATES_ORIGIN}; object-src 'none'; base-uri 'self'`;

const CONTENT_TYPES: Record<string, string> = {
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".html": "text/html; charset=utf-8",
};

export type Mode = "preview" | "local-web" | "window";

export function read_body(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

export function plain_reply(reply: ServerResponse, status: number, text: string): void {
  reply.writeHead(status, { "Content-Type": "text/plain; charset=UTF-8" }).end(text);
}

/**
 * Answers a GET of `path` with the built file, as the mode's server serves it;
 * in local web mode the entry page's root element gets `marks` (the
 * self-hosted edition's server adds its own attribute).
 */
export function serve_dist_file(mode: Mode, path: string, reply: ServerResponse, marks = "data-varnello-host"): void {
  const relative = path === "/" ? "index.html" : path.replace(/^\/+/, "");
  const file = normalize(join(DIST, relative));
  if (!file.startsWith(DIST) || !existsSync(file)) {
    plain_reply(reply, 404, "Not found");
    return;
  }
  let body: Buffer | string = readFileSync(file);
  if (relative === "index.html" && mode === "local-web") {
    body = body.toString("utf8").replace("<html", `<html ${marks}`);
  }
  const suffix = relative.slice(relative.lastIndexOf("."));
  reply.writeHead(200, {
    "Content-Type": CONTENT_TYPES[suffix] ?? "application/octet-stream",
    "Cache-Control": "no-store",
    "Content-Security-Policy": mode === "window" ? WINDOW_POLICY : LOCAL_WEB_POLICY,
  });
  reply.end(body);
}

// The envelope with its keys in ascending order, as the application writes it.
export function envelope(outcome: { ok: true; data: unknown } | { ok: false; error: string }): string {
  return outcome.ok ? JSON.stringify({ data: outcome.data ?? null, ok: true }) : JSON.stringify({ error: outcome.error, ok: false });
}

/**
 * Sends one command to the local web server at `origin` with the token, the
 * way another client on this machine would: to 127.0.0.1 with the origin's
 * Host and no Origin header. Answers the data, or throws the error text.
 */
export function invoke_over_http(origin: string, token: string, command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const url = new URL(origin);
  const body = JSON.stringify({ command, args });
  return new Promise((resolve, reject) => {
    const sent = http_request(
      {
        host: "127.0.0.1",
        port: url.port,
        method: "POST",
        path: "/api/invoke",
        // A connection of its own for each call: the server closes a kept
        // connection after two idle seconds, and a call sent on one just as
        // it closes would be cut off ("socket hang up").
        agent: false,
        headers: { Host: url.host, Authorization: `Bearer ${token}`, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
      },
      (reply) => {
        read_body(reply).then((text) => {
          if (reply.statusCode !== 200) return reject(new Error(`${command}: HTTP ${reply.statusCode} ${text}`));
          const outcome = JSON.parse(text) as { ok: boolean; data?: unknown; error?: string };
          if (outcome.ok) resolve(outcome.data ?? null);
          else reject(new Error(outcome.error));
        }, reject);
      },
    );
    sent.on("error", reject);
    sent.end(body);
  });
}
