// A fake of the maker's cloud service over TLS on 127.0.0.1, for journeys
// on the real back end: a test authority and a server certificate made with
// the openssl program in a temporary directory (the back end trusts that
// authority through TARNU_TEST_CLOUD_CA), the device-code sign-in (pending
// as often as the test says), the session, sign-out (which ends the token),
// the features, the balance and model choice, the checkout and portal
// addresses, "/api/account/servers" answering the servers the test sets and
// "/api/account/sync-ticket" the ticket it sets for one of them.
// Every request is recorded: its path, and with its time, bearer and body.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { RealBackend } from "./real_backend.ts";

function make_certificates(dir: string): { ca: string; cert: string; key: string } {
  const run = (...args: string[]) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  writeFileSync(
    join(dir, "server.ext"),
    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n",
  );
  run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
    "-days", "2", "-subj", "/CN=tarnu journey authority", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr",
    "-subj", "/CN=127.0.0.1");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "server.ext");
  return { ca: join(dir, "ca.pem"), cert: join(dir, "server.pem"), key: join(dir, "server.key") };
}

export const FAKE_CLOUD_TOKEN = "journey-token-0123456789abcdefghij";

export interface CloudRequest {
  path: string;
  authorization: string;
  body: unknown;
  /** When it arrived (milliseconds of the test's own clock). */
  at: number;
}

export class FakeCloud {
  /** What "/api/account/servers" answers. */
  servers: { id: string }[] = [];
  /** How many token requests answer "authorization_pending" before the token. */
  pending_polls = 0;
  /** The address "/api/account/checkout" and "/api/account/portal" answer. */
  checkout_url = "https://checkout.stripe.com/c/pay/test-session";
  balance: Record<string, unknown> = {
    selectedModel: "flash",
    models: [{ id: "flash", name: "快速" }, { id: "max", name: "最强" }],
    canChooseModels: true,
    total: 300,
    monthly: 280,
    topup: 20,
  };
  /** What "/api/account/sync-ticket" answers: the personal server's origin and a one-time ticket. */
  sync_ticket: { url: string; ticket: string } | null = null;
  /** The path of every request received, in order. */
  readonly paths: string[] = [];
  readonly requests: CloudRequest[] = [];
  private signed_out = false;
  origin = "";
  ca_file = "";
  private readonly dir = mkdtempSync(join(tmpdir(), "tarnu-cloud-"));
  private server: Server | null = null;

  async start(): Promise<this> {
    const files = make_certificates(this.dir);
    this.ca_file = files.ca;
    this.server = createServer({ cert: readFileSync(files.cert), key: readFileSync(files.key) }, (request, response) => {
      const path = request.url ?? "";
      const at = Date.now();
      this.paths.push(path);
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        const authorization = request.headers["authorization"] ?? "";
        this.requests.push({ path, authorization, body: text === "" ? null : JSON.parse(text), at });
        const [status, body] = this.answer(path, authorization, this.requests.at(-1)!.body);
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(body));
      });
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.origin = `https://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  /** The environment that points the real back end at this service. */
  env(): Record<string, string> {
    return { TARNU_TEST_CLOUD_ORIGIN: this.origin, TARNU_TEST_CLOUD_CA: this.ca_file };
  }

  count(path: string): number {
    return this.paths.filter((p) => p === path).length;
  }

  /** The requests received for one path, in order. */
  sent(path: string): CloudRequest[] {
    return this.requests.filter((request) => request.path === path);
  }

  async close(): Promise<void> {
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
    rmSync(this.dir, { recursive: true, force: true });
  }

  private answer(path: string, authorization: string, body: unknown): [number, unknown] {
    const signed_in = !this.signed_out && authorization === `Bearer ${FAKE_CLOUD_TOKEN}`;
    const refused: [number, unknown] = [401, { message: "未登录" }];
    switch (path) {
      case "/api/auth/device/code":
        return [200, { device_code: "journey-device", user_code: "JRNY-0001", expires_in: 600 }];
      case "/api/auth/device/token":
        if (this.pending_polls > 0) {
          this.pending_polls -= 1;
          return [400, { error: "authorization_pending" }];
        }
        this.signed_out = false;
        return [200, { access_token: FAKE_CLOUD_TOKEN, expires_in: 3600 }];
      case "/api/auth/get-session":
        return signed_in ? [200, { user: { email: "me@example.com" } }] : refused;
      case "/api/auth/sign-out":
        if (!signed_in) return refused;
        this.signed_out = true;
        return [200, {}];
      case "/api/features":
        return [200, { cloud: true, billing: true }];
      case "/api/account/servers":
        return signed_in ? [200, { servers: this.servers }] : refused;
      case "/api/account/balance":
        return signed_in ? [200, this.balance] : refused;
      case "/api/account/sync-ticket": {
        if (!signed_in) return refused;
        const known = this.servers.some((server) => server.id === (body as { id?: unknown } | null)?.id);
        return known && this.sync_ticket ? [200, this.sync_ticket] : [404, { message: "服务器不存在" }];
      }
      case "/api/account/checkout":
      case "/api/account/portal":
        return signed_in ? [200, { url: this.checkout_url }] : refused;
      default:
        return [200, {}];
    }
  }
}

/**
 * The device-code sign-in as the page makes it, on a back end whose cloud
 * is this fake: one poll after the service's 5-second pace.
 */
export async function sign_in_to_fake_cloud(backend: RealBackend): Promise<void> {
  await backend.invoke("cloud_device_start");
  await new Promise((resolve) => setTimeout(resolve, 5_100));
  const answer = await backend.invoke("cloud_device_poll");
  if (JSON.stringify(answer) !== JSON.stringify({ connected: true })) throw new Error(`cloud sign-in: ${JSON.stringify(answer)}`);
}
