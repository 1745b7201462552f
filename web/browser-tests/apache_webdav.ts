// Debian's Apache with mod_dav, mod_dav_fs and Basic authorisation on
// 127.0.0.1, for the journeys whose sync target is a WebDAV folder: a
// configuration of its own in a temporary directory, the DAV folder "/dav/"
// of the user "sync" (password "dav-pass"). Run as root (as CI does), the
// server's children are www-data, which then owns the DAV folder and the lock
// file's folder. Started in a process group of its own (Apache's shutdown
// signals its whole group), stopped by SIGTERM to the started process.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer, type AddressInfo } from "node:net";
import { userInfo } from "node:os";
import { join } from "node:path";

const APACHE = "/usr/sbin/apache2";
const HTPASSWD = "/usr/bin/htpasswd";
const MODULES = "/usr/lib/apache2/modules";

export const DAV_USER = "sync";
export const DAV_PASSWORD = "dav-pass";

/** Whether this machine has the programs (scripts/install-deps installs them). */
export function apache_available(): boolean {
  return existsSync(APACHE) && existsSync(HTPASSWD);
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

function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// The numeric ids of www-data from the system's own databases.
function system_id(database: "passwd" | "group", name: string): number {
  const line = readFileSync(`/etc/${database}`, "utf8")
    .split("\n")
    .find((entry) => entry.startsWith(`${name}:`));
  if (!line) throw new Error(`no ${database} entry ${name}`);
  return Number(line.split(":")[2]);
}

export class ApacheWebDav {
  port = 0;
  private readonly dir = mkdtempSync("/tmp/tarnu-dav-");
  private child: ChildProcess | null = null;

  async start(): Promise<this> {
    if (!apache_available()) throw new Error(`no ${APACHE} or ${HTPASSWD}: run scripts/install-deps`);
    chmodSync(this.dir, 0o755); // the server's user walks through it
    for (const sub of ["dav", "lock", "run", "logs"]) mkdirSync(join(this.dir, sub));
    const as_root = process.getuid?.() === 0;
    const user = as_root ? "www-data" : userInfo().username;
    const group = as_root ? "www-data" : execFileSync("id", ["-gn"], { encoding: "utf8" }).trim();
    if (as_root) {
      const uid = system_id("passwd", user);
      const gid = system_id("group", group);
      for (const sub of ["dav", "lock"]) chownSync(join(this.dir, sub), uid, gid);
    }
    const passwords = join(this.dir, "htpasswd");
    execFileSync(HTPASSWD, ["-cbB", passwords, DAV_USER, DAV_PASSWORD], { stdio: "ignore" });
    chmodSync(passwords, 0o644);
    for (let attempt = 0; attempt < 5 && !this.child; attempt++) {
      this.port = await free_port();
      this.write_config(user, group);
      await this.launch();
    }
    if (!this.child) throw new Error(`Apache did not start: ${this.error_log()}`);
    return this;
  }

  /** An address under the DAV folder. */
  url(path: string): string {
    return `http://127.0.0.1:${this.port}/dav/${path}`;
  }

  /** The names of the files in the DAV folder. */
  files(): string[] {
    return readdirSync(join(this.dir, "dav"));
  }

  error_log(): string {
    const log = join(this.dir, "logs", "error.log");
    return existsSync(log) ? readFileSync(log, "utf8") : "";
  }

  async close(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (child && child.exitCode === null && child.signalCode === null) {
      const ended = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      child.kill("SIGTERM");
      await ended;
    }
    rmSync(this.dir, { recursive: true, force: true });
  }

  private write_config(user: string, group: string): void {
    const dir = this.dir;
    const modules = [
      ["mpm_prefork_module", "mod_mpm_prefork.so"],
      ["authn_core_module", "mod_authn_core.so"],
      ["authz_core_module", "mod_authz_core.so"],
      ["authn_file_module", "mod_authn_file.so"],
      ["authz_user_module", "mod_authz_user.so"],
      ["auth_basic_module", "mod_auth_basic.so"],
      ["alias_module", "mod_alias.so"],
      ["dav_module", "mod_dav.so"],
      ["dav_fs_module", "mod_dav_fs.so"],
    ];
    const lines = [
      `ServerRoot ${dir}`,
      `DefaultRuntimeDir ${dir}/run`,
      `PidFile ${dir}/run/apache.pid`,
      "ServerName 127.0.0.1",
      `Listen 127.0.0.1:${this.port}`,
      `User ${user}`,
      `Group ${group}`,
      `ErrorLog ${dir}/logs/error.log`,
      "LogLevel warn",
      ...modules.map(([name, file]) => `LoadModule ${name} ${MODULES}/${file}`),
      "StartServers 1",
      "MinSpareServers 1",
      "MaxSpareServers 2",
      `DavLockDB ${dir}/lock/DavLock`,
      `DocumentRoot ${dir}`,
      `Alias /dav ${dir}/dav`,
      `<Directory ${dir}/dav>`,
      "  Dav On",
      "  AuthType Basic",
      '  AuthName "sync"',
      `  AuthUserFile ${dir}/htpasswd`,
      "  Require valid-user",
      "</Directory>",
    ];
    writeFileSync(join(dir, "apache.conf"), `${lines.join("\n")}\n`);
  }

  // Ready once the port accepts; a child that ended did not start.
  private async launch(): Promise<void> {
    const child = spawn(APACHE, ["-f", join(this.dir, "apache.conf"), "-DFOREGROUND"], { detached: true, stdio: "ignore" });
    let ended = false;
    child.once("exit", () => (ended = true));
    child.once("error", () => (ended = true));
    for (let i = 0; i < 200 && !ended; i++) {
      if (await accepts(this.port)) {
        this.child = child;
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (!ended) {
      const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      child.kill("SIGTERM");
      await exited;
    }
  }
}
