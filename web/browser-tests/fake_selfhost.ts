// A stand-in for a self-hosted sync server of the server edition: it serves
// the built page marked with both `data-varnello-host` and
// `data-varnello-selfhost`, answers the server's own paths ("/api/setup",
// "/api/security/…", the device approval), the sign-in service's paths the
// pinned better-auth client calls (email sign-in, get-session, two-factor
// TOTP and backup codes, passkeys, sessions), "/api/sync" and
// "/api/invoke" (on a FakeBackend, behind the session cookie).
//
// Sessions are cookies. TOTP codes follow RFC 6238 (SHA-1, 30 s, 6 digits);
// a passkey's registration keeps the credential's public key, and a passkey
// sign-in is accepted only with a signature by that key over the
// authenticator data and the client data's hash, for a challenge the server
// issued, from the page's origin. Every request is logged with its
// Authorization header. The server listens on 127.0.0.1 and is opened as
// http://localhost:<port>: WebAuthn refuses IP addresses.
import { createHash, createHmac, createPublicKey, randomBytes, verify } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { FakeBackend } from "./fake_backend.ts";
import { envelope, read_body, serve_dist_file } from "./http_util.ts";

type Json = Record<string, unknown>;

export interface LoggedRequest {
  method: string;
  path: string;
  authorization: string | undefined;
  body: unknown;
}

interface Passkey {
  id: string;
  name: string;
  public_key: string;
  createdAt: string;
}

interface Session {
  token: string;
  createdAt: string;
  userAgent: string;
  ipAddress: string;
}

export const OWNER_EMAIL = "owner@example.com";
export const OWNER_PASSWORD = "server password 1";
export const SETUP_TOKEN = "setup-token-123";
const BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

function base32_decode(text: string): Buffer {
  let bits = "";
  for (const char of text.replace(/=+$/, "").toUpperCase()) bits += BASE32.indexOf(char).toString(2).padStart(5, "0");
  const bytes: number[] = [];
  for (let at = 0; at + 8 <= bits.length; at += 8) bytes.push(parseInt(bits.slice(at, at + 8), 2));
  return Buffer.from(bytes);
}

/** The RFC 6238 code of a base32 secret at a time (milliseconds). */
export function totp_code(secret: string, at_ms = Date.now()): string {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at_ms / 30_000)));
  const mac = createHmac("sha1", base32_decode(secret)).update(counter).digest();
  const offset = mac[mac.length - 1]! & 0x0f;
  const value = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(value).padStart(6, "0");
}

/**
 * Whether `code` is the secret's code now or one 30-second step ago, as a
 * verifier allows for the time between typing and checking (a journey that
 * computes its code at the end of a step is checked in the next).
 */
function totp_accepts(secret: string, code: string, at_ms = Date.now()): boolean {
  return code === totp_code(secret, at_ms) || code === totp_code(secret, at_ms - 30_000);
}

const b64url = (bytes: Buffer) => bytes.toString("base64url");

export class FakeSelfHost {
  backend = new FakeBackend();
  readonly requests: LoggedRequest[] = [];
  setup_required = false;
  /** The owner's account; set up already unless `setup_required`. */
  email = OWNER_EMAIL;
  password = OWNER_PASSWORD;
  two_factor = false;
  totp_secret = "";
  backup_codes: string[] = [];
  /** A two-factor set-up not yet confirmed by its first code. */
  private pending_secret = "";
  passkeys: Passkey[] = [];
  sessions = new Map<string, Session>();
  private pending_second_factor = new Set<string>();
  private challenges = new Set<string>();
  sync_keys: { id: string; name: string; lastUsed: string | null; token: string }[] = [];
  linked = false;
  environment = false;
  /** Device codes waiting for approval, and the ones approved. */
  device_codes = new Set<string>();
  approved: string[] = [];
  /** The server's sync copy (an encrypted backup's text), or null: 404. */
  sync_copy: string | null = null;
  origin = "";
  private server: Server | null = null;

  async start(): Promise<this> {
    this.server = createServer((request, reply) => {
      void this.answer(request, reply).catch((error: unknown) => {
        reply.writeHead(500, { "Content-Type": "application/json" }).end(JSON.stringify({ message: String(error) }));
      });
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.origin = `http://localhost:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  close(): Promise<void> {
    return new Promise((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  /** A session for the owner, as a cookie the browser context can take. */
  sign_in_now(user_agent = "journey"): { name: string; value: string; url: string } {
    const token = this.new_session(user_agent);
    return { name: "session", value: token, url: this.origin };
  }

  private new_session(user_agent: string): string {
    const token = b64url(randomBytes(18));
    this.sessions.set(token, { token, createdAt: new Date().toISOString(), userAgent: user_agent, ipAddress: "127.0.0.1" });
    return token;
  }

  private cookie(request: IncomingMessage, name: string): string {
    for (const part of (request.headers.cookie ?? "").split(";")) {
      const [key, ...value] = part.trim().split("=");
      if (key === name) return value.join("=");
    }
    return "";
  }

  private session_of(request: IncomingMessage): Session | null {
    return this.sessions.get(this.cookie(request, "session")) ?? null;
  }

  private user(): Json {
    return { id: "user-1", email: this.email, name: "Owner", emailVerified: true, twoFactorEnabled: this.two_factor };
  }

  private session_answer(session: Session): Json {
    return { session: { token: session.token, userId: "user-1", expiresAt: "2099-01-01T00:00:00.000Z" }, user: this.user() };
  }

  private async answer(request: IncomingMessage, reply: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? "/", "http://localhost");
    const path = url.pathname;
    const text = request.method === "POST" ? await read_body(request) : "";
    const body = text ? (JSON.parse(text) as Json) : undefined;
    this.requests.push({ method: request.method ?? "", path: path + url.search, authorization: request.headers.authorization, body });
    const json = (status: number, value: unknown, cookies: string[] = []) => {
      reply.writeHead(status, { "Content-Type": "application/json", "Set-Cookie": cookies }).end(JSON.stringify(value));
    };
    const refuse = (status: number, message: string) => json(status, { message, code: message.toUpperCase().replace(/\W+/g, "_") });
    const session = this.session_of(request);
    const signed_in = (token: string) => [`session=${token}; Path=/; HttpOnly; SameSite=Lax`];

    if (path === "/api/invoke") {
      if (!session) return refuse(401, "Unauthorized");
      const call = body as { command: string; args?: Json };
      let outcome: { ok: true; data: unknown } | { ok: false; error: string };
      try {
        outcome = { ok: true, data: await this.backend.invoke(call.command, call.args ?? {}) };
      } catch (error) {
        outcome = { ok: false, error: error instanceof Error ? error.message : String(error) };
      }
      reply.writeHead(200, { "Content-Type": "application/json" }).end(envelope(outcome));
      return;
    }
    if (path === "/api/sync") {
      if (!session) return refuse(401, "Unauthorized");
      if (this.sync_copy === null) return refuse(404, "Not found");
      reply.writeHead(200, { "Content-Type": "application/octet-stream" }).end(this.sync_copy);
      return;
    }
    if (path === "/api/setup") {
      if (request.method === "GET") return json(200, { required: this.setup_required, passkeys: true });
      if (!this.setup_required) return refuse(409, "已设置");
      if (body?.["setupToken"] !== SETUP_TOKEN) return refuse(403, "设置码无效");
      this.email = String(body["email"]);
      this.password = String(body["password"]);
      this.setup_required = false;
      return json(200, { success: true }, signed_in(this.new_session(request.headers["user-agent"] ?? "")));
    }
    if (path === "/api/auth/get-session") return json(200, session ? this.session_answer(session) : null);
    if (path === "/api/auth/sign-in/email") {
      if (body?.["email"] !== this.email || body["password"] !== this.password) return refuse(401, "Invalid email or password");
      if (this.two_factor) {
        const pending = b64url(randomBytes(18));
        this.pending_second_factor.add(pending);
        return json(200, { twoFactorRedirect: true, twoFactorMethods: ["totp"] }, [`two_factor=${pending}; Path=/; HttpOnly; SameSite=Lax`]);
      }
      const token = this.new_session(request.headers["user-agent"] ?? "");
      return json(200, { redirect: false, token, user: this.user() }, signed_in(token));
    }
    if (path === "/api/auth/two-factor/verify-totp" || path === "/api/auth/two-factor/verify-backup-code") {
      const code = String(body?.["code"] ?? "");
      const pending = this.cookie(request, "two_factor");
      if (session && this.pending_secret) {
        // Confirming a set-up with its first code.
        if (!totp_accepts(this.pending_secret, code)) return refuse(401, "Invalid code");
        this.totp_secret = this.pending_secret;
        this.pending_secret = "";
        this.two_factor = true;
        return json(200, { token: session.token, user: this.user() });
      }
      if (!this.pending_second_factor.has(pending)) return refuse(401, "Invalid two factor cookie");
      const good = path.endsWith("verify-totp") ? totp_accepts(this.totp_secret, code) : this.backup_codes.includes(code);
      if (!good) return refuse(401, path.endsWith("verify-totp") ? "Invalid code" : "Invalid backup code");
      if (!path.endsWith("verify-totp")) this.backup_codes = this.backup_codes.filter((kept) => kept !== code);
      this.pending_second_factor.delete(pending);
      const token = this.new_session(request.headers["user-agent"] ?? "");
      return json(200, { token, user: this.user() }, [...signed_in(token), "two_factor=; Path=/; Max-Age=0"]);
    }
    if (path.startsWith("/api/auth/passkey/generate-authenticate-options")) {
      const challenge = b64url(randomBytes(32));
      this.challenges.add(challenge);
      return json(200, { challenge, rpId: "localhost", allowCredentials: [], userVerification: "preferred", timeout: 60_000 });
    }
    if (path === "/api/auth/passkey/verify-authentication") {
      const answer = (body?.["response"] ?? {}) as { id?: string; response?: Json };
      const passkey = this.passkeys.find((key) => key.id === answer.id);
      const client_data = this.client_data(answer.response?.["clientDataJSON"], "webauthn.get");
      if (!passkey || !client_data) return refuse(401, "Passkey not found");
      const signed = Buffer.concat([
        Buffer.from(String(answer.response?.["authenticatorData"]), "base64url"),
        createHash("sha256").update(Buffer.from(String(answer.response?.["clientDataJSON"]), "base64url")).digest(),
      ]);
      const key = createPublicKey({ key: Buffer.from(passkey.public_key, "base64url"), format: "der", type: "spki" });
      if (!verify("sha256", signed, key, Buffer.from(String(answer.response?.["signature"]), "base64url"))) return refuse(401, "Authentication failed");
      const token = this.new_session(request.headers["user-agent"] ?? "");
      const created = this.sessions.get(token)!;
      return json(200, this.session_answer(created), signed_in(token));
    }
    if (path.startsWith("/api/auth/")) {
      if (!session) return refuse(401, "Unauthorized");
      return this.account_path(path, url, body, json, refuse);
    }
    if (path.startsWith("/api/security/")) {
      if (!session) return refuse(401, "Unauthorized");
      return this.security_path(path, request.method ?? "GET", body, json, refuse);
    }
    if (request.method !== "GET") return refuse(405, "Method not allowed");
    this.serve_page(path, reply);
  }

  /** The client data of a WebAuthn answer when it is of `type`, for an issued challenge, from this origin. */
  private client_data(encoded: unknown, type: string): Json | null {
    try {
      const data = JSON.parse(Buffer.from(String(encoded), "base64url").toString("utf8")) as Json;
      const challenge = String(data["challenge"]);
      if (data["type"] !== type || data["origin"] !== this.origin || !this.challenges.delete(challenge)) return null;
      return data;
    } catch {
      return null;
    }
  }

  private account_path(
    path: string,
    url: URL,
    body: Json | undefined,
    json: (status: number, value: unknown) => void,
    refuse: (status: number, message: string) => void,
  ): void {
    switch (path) {
      case "/api/auth/two-factor/enable": {
        if (body?.["password"] !== this.password) return refuse(400, "Invalid password");
        this.pending_secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
        this.backup_codes = ["backup-one", "backup-two", "backup-three"];
        const label = encodeURIComponent(`Varnello:${this.email}`);
        return json(200, { totpURI: `otpauth://totp/${label}?secret=${this.pending_secret}&issuer=Varnello`, backupCodes: this.backup_codes });
      }
      case "/api/auth/two-factor/disable":
        if (body?.["password"] !== this.password) return refuse(400, "Invalid password");
        this.two_factor = false;
        return json(200, { status: true });
      case "/api/auth/passkey/generate-register-options": {
        const challenge = b64url(randomBytes(32));
        this.challenges.add(challenge);
        return json(200, {
          challenge,
          rp: { name: "Varnello Sync", id: "localhost" },
          user: { id: b64url(Buffer.from("user-1")), name: this.email, displayName: this.email },
          pubKeyCredParams: [{ type: "public-key", alg: -7 }],
          timeout: 60_000,
          attestation: "none",
          excludeCredentials: this.passkeys.map((key) => ({ id: key.id, type: "public-key" })),
          authenticatorSelection: { residentKey: "required", requireResidentKey: true, userVerification: "preferred" },
        });
      }
      case "/api/auth/passkey/verify-registration": {
        const answer = (body?.["response"] ?? {}) as { id?: string; response?: Json };
        const public_key = answer.response?.["publicKey"];
        if (!this.client_data(answer.response?.["clientDataJSON"], "webauthn.create") || typeof public_key !== "string" || !answer.id) {
          return refuse(400, "Registration failed");
        }
        const passkey = { id: answer.id, name: String(body?.["name"] ?? ""), public_key, createdAt: new Date().toISOString() };
        this.passkeys.push(passkey);
        return json(200, { id: passkey.id, name: passkey.name, createdAt: passkey.createdAt });
      }
      case "/api/auth/passkey/list-user-passkeys":
        return json(
          200,
          this.passkeys.map(({ id, name, createdAt }) => ({ id, name, createdAt })),
        );
      case "/api/auth/passkey/delete-passkey":
        this.passkeys = this.passkeys.filter((key) => key.id !== body?.["id"]);
        return json(200, { status: true });
      case "/api/auth/list-sessions":
        return json(200, [...this.sessions.values()]);
      case "/api/auth/revoke-session":
        this.sessions.delete(String(body?.["token"]));
        return json(200, { status: true });
      case "/api/auth/device": {
        const code = url.searchParams.get("user_code") ?? "";
        return this.device_codes.has(code) ? json(200, { user_code: code, status: "pending" }) : refuse(400, "设备码无效");
      }
      case "/api/auth/device/approve": {
        const code = String(body?.["userCode"] ?? "");
        if (!this.device_codes.delete(code)) return refuse(400, "设备码无效");
        this.approved.push(code);
        return json(200, { success: true });
      }
      default:
        return refuse(404, "Not found");
    }
  }

  private security_path(
    path: string,
    method: string,
    body: Json | undefined,
    json: (status: number, value: unknown) => void,
    refuse: (status: number, message: string) => void,
  ): void {
    switch (path) {
      case "/api/security/environment":
        if (method === "POST") this.environment = body?.["enabled"] === true;
        return json(200, method === "POST" ? { success: true } : { enabled: this.environment, passkeys: true });
      case "/api/security/sync-keys": {
        if (method === "GET") return json(200, { keys: this.sync_keys.map(({ id, name, lastUsed }) => ({ id, name, lastUsed })), linked: this.linked });
        const token = "vsk_" + b64url(randomBytes(24));
        this.sync_keys.push({ id: `key-${this.sync_keys.length + 1}`, name: String(body?.["name"] ?? ""), lastUsed: null, token });
        return json(200, { token });
      }
      case "/api/security/sync-keys/revoke":
        this.sync_keys = this.sync_keys.filter((key) => key.id !== body?.["id"]);
        return json(200, { success: true });
      case "/api/security/cloud-link":
        this.linked = true;
        return json(200, { success: true });
      case "/api/security/cloud-unlink":
        this.linked = false;
        return json(200, { success: true });
      default:
        return refuse(404, "Not found");
    }
  }

  private serve_page(path: string, reply: ServerResponse): void {
    serve_dist_file("local-web", path, reply, "data-varnello-host data-varnello-selfhost");
  }
}
