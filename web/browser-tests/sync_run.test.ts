// Sync runs on the real back end against the fake sync server (and, for the
// personal server of the account, the TLS fake cloud). The poll's automatic
// steps: the only personal server connected once, a failed connection
// tried again after 5 minutes, then a run on each poll; another vault on
// the server shown on the settings page; no run while conflicts wait. From
// the sync page: a server sign-in at the server's pace with the first run,
// a conflict decided for this device, and another vault adopted with its
// password.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeCloud, sign_in_to_fake_cloud } from "./fake_cloud.ts";
import { FakeSyncServer, SERVER_USER_CODE } from "./fake_sync_server.ts";
import { launch_browser, open_real_page, prepare_sample_vault, real_backend_kind, REAL_PASSWORD, sent_args, type RealBackend } from "./harness.ts";
import { start_real_backend } from "./real_backend.ts";

const REAL = real_backend_kind();
// A personal server's token starts with the sync key prefix (build-settings.json).
const SERVER_TOKEN = "vsk_journey-server-token";
const SERVER_ID = "7f3c2a90-5d1e-4b8a-9c61-2e4f8a0b1c3d";
const OTHER_PASSWORD = "another vault's password";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

const section = (page: Page) => page.locator("#sync-settings");

// Five seconds of the page's clock, then what `probe` reads. Small steps:
// a timer that meets the page's previous poll still answering is skipped.
async function tick<T>(page: Page, probe: () => T | Promise<T>): Promise<T> {
  await page.clock.runFor(5_000);
  return probe();
}

const server_target = (server: FakeSyncServer, automatic: boolean) => ({
  config: { kind: "server", url: server.url(), username: "", password: server.token, automatic },
});

type Named = { id: string; name: string };

// Renames the sample vault's website account.
async function rename_site(backend: RealBackend, name: string): Promise<void> {
  const snapshot = (await backend.invoke("load_snapshot")) as { entities: Named[] };
  snapshot.entities.find((entity) => entity.id === "entity-site")!.name = name;
  await backend.invoke("save_snapshot", { snapshot });
}

async function names(backend: RealBackend): Promise<string[]> {
  const snapshot = (await backend.invoke("load_snapshot")) as { entities: Named[] };
  return snapshot.entities.map((entity) => entity.name).sort();
}

describe.skipIf(REAL === null)("the poll's automatic sync on the real back end", () => {
  it("connects to the only personal server once, a failed connection waiting 5 minutes, then syncs on each poll", async () => {
    const server = await new FakeSyncServer(SERVER_TOKEN).start();
    server.connect_failures = 1;
    const cloud = await new FakeCloud().start();
    cloud.servers = [{ id: SERVER_ID }];
    cloud.sync_ticket = { url: server.origin, ticket: server.ticket };
    const opened = await open_real_page(browser, REAL!, {
      env: cloud.env(),
      clock: true,
      prepare: async (backend) => {
        await prepare_sample_vault(backend);
        await sign_in_to_fake_cloud(backend);
      },
    });
    try {
      const { page, backend, requests } = opened;
      const connects = () => server.sent("POST", "/api/sync/connect").length;
      // The refused connection ends start-up's poll with the server's text.
      await page.getByRole("alert").filter({ hasText: "服务器暂时不可用" }).waitFor();
      expect(connects()).toBe(1);
      expect(server.sent("POST", "/api/sync/connect")[0]!.json).toEqual({ name: "官网账户设备", ticket: server.ticket });
      expect(cloud.sent("/api/account/sync-ticket").map((request) => request.body)).toEqual([{ id: SERVER_ID }]);

      const loads = sent_args(requests, "load_snapshot").length;
      await expect.poll(() => tick(page, () => sent_args(requests, "load_snapshot").length)).toBeGreaterThan(loads);
      expect(connects()).toBe(1);

      // Past the pause, the next poll that runs connects again and syncs.
      await page.clock.fastForward(270_000);
      await expect.poll(() => tick(page, connects)).toBe(2);
      await expect.poll(() => server.sent("PUT", "/api/sync").length).toBe(1);
      expect(server.sent("PUT", "/api/sync")[0]).toMatchObject({ authorization: `Bearer ${SERVER_TOKEN}`, if_none_match: "*" });
      expect(await backend.invoke("sync_status")).toMatchObject({ configured: true, kind: "server", url: server.url(), automatic: true });

      // Each later poll runs a sync (a download that finds nothing new), never another connection.
      const downloads = server.sent("GET", "/api/sync").length;
      await expect.poll(() => tick(page, () => server.sent("GET", "/api/sync").length)).toBeGreaterThan(downloads);
      expect(connects()).toBe(2);
      expect(sent_args(requests, "sync_cloud_connect")).toEqual([{ id: SERVER_ID }, { id: SERVER_ID }]);
    } finally {
      await opened.close();
      await cloud.close();
      await server.close();
    }
  });
});

describe.skipIf(REAL === null)("sync from the sync page on the real back end", () => {
  it("signs in to the sync server by device code at its pace, then runs the first sync", async () => {
    const server = await new FakeSyncServer(SERVER_TOKEN).start();
    server.pending_polls = 1;
    const opened = await open_real_page(browser, REAL!, { clock: true, prepare: (backend) => prepare_sample_vault(backend) });
    try {
      const { page, backend, requests } = opened;
      await page.getByText("论坛账号").first().waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const sync = section(page);
      await sync.getByRole("button", { name: "自建服务器" }).click();
      await sync.getByLabel("服务器地址").fill(server.origin);
      await sync.getByRole("button", { name: "保存并同步" }).click();
      await sync.getByText(SERVER_USER_CODE).waitFor();
      expect(await sync.getByRole("link", { name: "打开服务器授权" }).getAttribute("href")).toBe(`${server.origin}/?device=1&user_code=${SERVER_USER_CODE}`);
      expect(sent_args(requests, "sync_server_start")).toEqual([{ url: server.origin }]);

      // The page polls every 5 s of its clock; the back end asks the server
      // no sooner than its interval (5 s of real time), so the steps go on
      // until the token came.
      const disconnect = sync.getByRole("button", { name: "断开" });
      await expect.poll(() => tick(page, () => disconnect.isVisible()), { timeout: 40_000, interval: 500 }).toBe(true);
      const tokens = server.sent("POST", "/api/auth/device/token");
      expect(tokens).toHaveLength(2);
      expect(tokens[1]!.at - tokens[0]!.at).toBeGreaterThanOrEqual(4_900);
      expect(sent_args(requests, "sync_server_poll")[0]).toEqual({ url: server.origin, deviceCode: "sync-device", automatic: false });
      expect(await sync.getByText(SERVER_USER_CODE).count()).toBe(0);

      // The run right after the sign-in uploads the vault as the first file.
      await expect.poll(() => server.sent("PUT", "/api/sync").length).toBe(1);
      expect(server.sent("PUT", "/api/sync")[0]).toMatchObject({ authorization: `Bearer ${SERVER_TOKEN}`, if_none_match: "*" });
      await sync.getByText(/^上次同步 /).waitFor();
      expect(await backend.invoke("sync_status")).toMatchObject({ configured: true, kind: "server", url: server.url(), automatic: false, conflicts: [] });

      // "立即同步" runs again: a download under the token; an upload now
      // replaces the file only under the tag it downloaded.
      const downloads = server.sent("GET", "/api/sync").length;
      await sync.getByRole("button", { name: "立即同步" }).click();
      await expect.poll(() => server.sent("GET", "/api/sync").length).toBe(downloads + 1);
      await sync.getByRole("button", { name: "保存并同步" }).waitFor();
      expect(await page.getByRole("alert").count()).toBe(0);
      expect(server.sent("GET", "/api/sync").at(-1)!.authorization).toBe(`Bearer ${SERVER_TOKEN}`);
      for (const upload of server.sent("PUT", "/api/sync").slice(1)) expect(upload.if_match).toMatch(/^"[0-9a-f]{64}"$/);
    } finally {
      await opened.close();
      await server.close();
    }
  });

  it("shows another vault on the server, then adopts it with that vault's password", async () => {
    const server = await new FakeSyncServer(SERVER_TOKEN).start();
    // Another vault syncs to the same server first.
    const other = await start_real_backend(REAL!);
    try {
      await other.invoke("initialize_vault", { password: OTHER_PASSWORD });
      await prepare_other(other);
      await other.invoke("sync_configure", server_target(server, false));
      await other.invoke("sync_run", {});
    } finally {
      await other.close();
    }
    expect(server.file).not.toBeNull();

    const opened = await open_real_page(browser, REAL!, {
      clock: true,
      prepare: async (backend) => {
        await prepare_sample_vault(backend);
        await backend.invoke("sync_configure", server_target(server, true));
      },
    });
    try {
      const { page, backend, requests } = opened;
      await page.getByText("论坛账号").first().waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      // Start-up's automatic run met the other vault.
      await page.getByRole("alert").filter({ hasText: "远端是另一份记忆库，请在同步设置中导入" }).waitFor();

      const before = await names(backend);
      const sync = section(page);
      await sync.getByRole("button", { name: "立即同步" }).click();
      await sync.getByText("远端是另一份记忆库", { exact: true }).waitFor();
      const password = sync.getByLabel("远端主密码");
      await password.fill("not that password");
      await sync.getByRole("button", { name: "导入远端记忆库" }).click();
      await expect.poll(() => password.inputValue()).toBe("");
      expect(await names(backend)).toEqual(before);

      await password.fill(OTHER_PASSWORD);
      await sync.getByRole("button", { name: "导入远端记忆库" }).click();
      await expect.poll(() => sync.getByRole("button", { name: "导入远端记忆库" }).count()).toBe(0);
      expect(sent_args(requests, "sync_adopt").map((args) => args.password)).toEqual(["not that password", OTHER_PASSWORD]);
      expect(await names(backend)).toEqual(["别处的记忆"]);
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByText("别处的记忆").first().waitFor();
      expect(await page.getByText("论坛账号").count()).toBe(0);
    } finally {
      await opened.close();
      await server.close();
    }
  });

  it("runs nothing while a conflict waits, then keeps this device's version when asked", async () => {
    const server = await new FakeSyncServer(SERVER_TOKEN).start();
    // Two devices of one vault: the page's, and a second one restored from its backup.
    const second = await start_real_backend(REAL!);
    let first: RealBackend | null = null;
    const opened = await open_real_page(browser, REAL!, {
      clock: true,
      prepare: async (backend) => {
        first = backend;
        await prepare_sample_vault(backend);
        const backup = (await backend.invoke("export_backup")) as string;
        await second.invoke("import_backup", { payload: backup, password: REAL_PASSWORD });
        await backend.invoke("sync_configure", server_target(server, false));
        await second.invoke("sync_configure", server_target(server, false));
        await backend.invoke("sync_run", {});
        await second.invoke("sync_run", {});
        // Both change the same record; the second device syncs first.
        await rename_site(backend, "本机改的名字");
        await rename_site(second, "另一台改的名字");
        await second.invoke("sync_run", {});
        await backend.invoke("sync_configure", server_target(server, true));
      },
    });
    try {
      const { page, requests } = opened;
      await page.getByText("本机改的名字").first().waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const sync = section(page);
      const conflict = sync.getByRole("alert").filter({ hasText: "同步冲突" });
      // Start-up's automatic run found the conflict.
      await conflict.waitFor();
      expect(await conflict.locator("li").count()).toBe(1);

      const runs = sent_args(requests, "sync_run").length;
      const loads = sent_args(requests, "load_snapshot").length;
      await expect.poll(() => tick(page, () => sent_args(requests, "load_snapshot").length)).toBeGreaterThan(loads);
      expect(sent_args(requests, "sync_run")).toHaveLength(runs);

      await conflict.getByRole("button", { name: "冲突保留本机" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "保留本机" }).click();
      await expect.poll(() => conflict.count()).toBe(0);
      expect(sent_args(requests, "sync_run").at(-1)).toEqual({ strategy: "local" });
      expect(await names(first!)).toContain("本机改的名字");

      // The second device's next run takes this device's choice.
      await second.invoke("sync_run", {});
      expect(await names(second)).toContain("本机改的名字");
      expect(await names(second)).not.toContain("另一台改的名字");
    } finally {
      await opened.close();
      await second.close();
      await server.close();
    }
  });
});

// The other vault's one memory.
async function prepare_other(backend: RealBackend): Promise<void> {
  const snapshot = (await backend.invoke("load_snapshot")) as Record<string, unknown>;
  const now = "2024-05-01T00:00:00Z";
  const entity = { id: "other-1", name: "别处的记忆", category: "Website Account", status: "ACTIVE", privacy: "PRIVATE", tags: [], fields: [], createdAt: now, updatedAt: now };
  await backend.invoke("save_snapshot", { snapshot: { ...snapshot, entities: [entity] } });
}
