// A fake of the maker's cloud service over TLS on 127.0.0.1, for journeys
// on the real back end: a test authority and a server certificate made with
// the openssl program in a temporary directory (the back end trusts that
// authority through TARNU_TEST_CLOUD_CA), the device-code sign-in, the
// session, sign-out, and "/api/account/servers" answering the servers the
// test sets. Every request is recorded by path.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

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

export class FakeCloud {
  /** What "/api/account/servers" answers. */
  servers: { id: string }[] = [];
  /** The path of every request received, in order. */
  readonly paths: string[] = [];
  origin = "";
  ca_file = "";
  private readonly dir = mkdtempSync(join(tmpdir(), "tarnu-cloud-"));
  private server: Server | null = null;

  async start(): Promise<this> {
    const files = make_certificates(this.dir);
    this.ca_file = files.ca;
    this.server = createServer({ cert: readFileSync(files.cert), key: readFileSync(files.key) }, (request, response) => {
      const path = request.url ?? "";
      this.paths.push(path);
      request.resume();
      request.on("end", () => {
        const [status, body] = this.answer(path, request.headers["authorization"] ?? "");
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

  async close(): Promise<void> {
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
    rmSync(this.dir, { recursive: true, force: true });
  }

  private answer(path: string, authorization: string): [number, unknown] {
    const signed_in = authorization === `Bearer ${FAKE_CLOUD_TOKEN}`;
    switch (path) {
      case "/api/auth/device/code":
        return [200, { device_code: "journey-device", user_code: "JRNY-0001", expires_in: 600 }];
      case "/api/auth/device/token":
        return [200, { access_token: FAKE_CLOUD_TOKEN, expires_in: 3600 }];
      case "/api/auth/get-session":
        return signed_in ? [200, { user: { email: "me@example.com" } }] : [401, { message: "未登录" }];
      case "/api/auth/sign-out":
        return signed_in ? [200, {}] : [401, { message: "未登录" }];
      case "/api/account/servers":
        return signed_in ? [200, { servers: this.servers }] : [401, { message: "未登录" }];
      default:
        return [200, {}];
    }
  }
}
