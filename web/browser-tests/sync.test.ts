// Sync on the real back end. From the environment: a restore whose
// environment step fails shows its restoreWarning; a vault created with
// both variables naming a fake sync server has that server as its
// automatic target, after an unlock too, and again after a disconnect; the
// poll's run reaches it with the environment's token.
// From the sync page: a WebDAV folder on Apache configured (the first run
// uploads the vault there), read back, synced again and disconnected.
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { apache_available, ApacheWebDav, DAV_PASSWORD, DAV_USER } from "./apache_webdav.ts";
import { FakeSyncServer } from "./fake_sync_server.ts";
import { launch_browser, open_real_page, prepare_sample_vault, real_backend_kind, REAL_PASSWORD, sent_args } from "./harness.ts";

const REAL = real_backend_kind();
// Nothing listens there: the restore's environment step fails before any request.
const SYNC_URL = "http://127.0.0.1:9/api/sync";

const file = (name: string, text: string) => ({ name, mimeType: "application/json", buffer: Buffer.from(text) });

const section = (page: Page) => page.locator("#sync-settings");

// Five seconds of the page's clock, then what `probe` reads. Small steps:
// a timer that meets the page's previous poll still answering is skipped.
async function tick<T>(page: Page, probe: () => T | Promise<T>): Promise<T> {
  await page.clock.runFor(5_000);
  return probe();
}

async function unlock(page: Page): Promise<void> {
  await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
  await page.getByLabel("主密码").fill(REAL_PASSWORD);
  await page.getByRole("button", { name: "解锁" }).click();
  await page.getByRole("button", { name: "锁定", exact: true }).first().waitFor();
}

// The sync page's form for a server target given by the environment: the
// server's address without the sync path, automatic, nothing to type.
async function expect_server_target(sync: Locator, origin: string): Promise<void> {
  const address = sync.getByLabel("服务器地址");
  await expect.poll(() => address.inputValue()).toBe(origin);
  expect(await sync.getByRole("button", { name: "自建服务器" }).getAttribute("class")).toContain("primary");
  expect(await sync.getByLabel("自动同步").isChecked()).toBe(true);
  await sync.getByRole("button", { name: "断开" }).waitFor();
}

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

describe.skipIf(REAL === null)("sync from the environment on the real back end", () => {
  it("restores a backup and shows that the server's key is missing", async () => {
    let backup = "";
    const opened = await open_real_page(browser, REAL!, {
      env: { VARNELLO_SELF_SYNC_URL: SYNC_URL, VARNELLO_ACCESS_TOKEN: undefined },
      prepare: async (backend) => {
        // The creation stands although its environment step fails.
        await expect(backend.invoke("initialize_vault", { password: REAL_PASSWORD })).rejects.toThrow("服务器密钥缺失");
        backup = (await backend.invoke("export_backup")) as string;
        await backend.invoke("lock_vault");
      },
    });
    try {
      const { page, backend } = opened;
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      await page.locator("label", { hasText: "导入加密备份" }).locator("input[type=file]").setInputFiles(file("backup.json", backup));
      await page.getByLabel("备份主密码").fill(REAL_PASSWORD);
      await page.getByRole("button", { name: "恢复", exact: true }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByRole("alert").filter({ hasText: "已导入；同步设置未完成：服务器密钥缺失" }).waitFor();
      expect(await backend.invoke("vault_status")).toMatchObject({ unlocked: true });
      expect(await backend.invoke("sync_status")).toMatchObject({ configured: false });
    } finally {
      await opened.close();
    }
  });

  it("creates and unlocks a vault whose sync target is the fake server, automatic, and takes it again after a disconnect", async () => {
    const server = await new FakeSyncServer("journey-token").start();
    const opened = await open_real_page(browser, REAL!, {
      env: { VARNELLO_SELF_SYNC_URL: server.url(), VARNELLO_ACCESS_TOKEN: server.token },
      clock: true,
    });
    try {
      const { page, backend, requests } = opened;
      const configured = {
        automatic: true,
        configured: true,
        conflicts: [],
        kind: "server",
        lastSync: null,
        url: server.url(),
        username: "",
      };
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      await page.getByLabel("主密码").fill(REAL_PASSWORD);
      await page.getByLabel("再输入一次").fill(REAL_PASSWORD);
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(await backend.invoke("sync_status")).toEqual(configured);

      await page.getByRole("button", { name: "设置", exact: true }).click();
      await expect_server_target(section(page), server.origin);

      // Locked and unlocked from the page: the same target, nothing reset.
      // The page stays on the settings, whose form fills from the status read after the unlock.
      await page.keyboard.press("Control+Shift+L");
      await unlock(page);
      expect(await backend.invoke("sync_status")).toEqual(configured);
      await expect_server_target(section(page), server.origin);

      // Disconnected, the next unlock takes the target from the environment again.
      await section(page).getByRole("button", { name: "断开" }).click();
      await expect.poll(() => section(page).getByRole("button", { name: "断开" }).count()).toBe(0);
      expect(await backend.invoke("sync_status")).toMatchObject({ configured: false });
      await page.keyboard.press("Control+Shift+L");
      await unlock(page);
      expect(await backend.invoke("sync_status")).toEqual(configured);
      await expect_server_target(section(page), server.origin);

      expect(sent_args(requests, "sync_disconnect")).toHaveLength(1);
      // Storing and reading the target never reaches the server; the poll's
      // automatic run does, with the environment's token.
      expect(server.requests).toEqual([]);
      await expect.poll(() => tick(page, () => server.sent("PUT", "/api/sync").length)).toBe(1);
      expect(server.sent("PUT", "/api/sync")[0]).toMatchObject({ authorization: `Bearer ${server.token}`, if_none_match: "*" });
    } finally {
      await opened.close();
      await server.close();
    }
  });
});

describe.skipIf(REAL === null || !apache_available())("a WebDAV target on Apache from the sync page", () => {
  let apache: ApacheWebDav;
  beforeAll(async () => {
    apache = await new ApacheWebDav().start();
  });
  afterAll(async () => {
    await apache?.close();
  });

  it("configures the DAV folder and uploads, shows the stored status after a reload, syncs and disconnects", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare_sample_vault(backend) });
    try {
      const { page, backend, requests } = opened;
      const folder = apache.url("");
      const file_url = `${folder}varnello.tarnu-backup.json`;
      await page.getByText("论坛账号").first().waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const sync = section(page);
      await sync.getByRole("button", { name: "网盘 / WebDAV" }).click();
      await sync.getByLabel("WebDAV 文件地址").fill(folder);
      await sync.getByLabel("用户名").fill(DAV_USER);
      await sync.getByLabel("应用密码").fill(DAV_PASSWORD);
      // Runs only from the page here: Apache's tag is weak within the second
      // the file changed, so an automatic run right after the page's own
      // would be refused.
      await sync.getByRole("button", { name: "保存并同步" }).click();
      await sync.getByRole("button", { name: "断开" }).waitFor();
      expect(sent_args(requests, "sync_configure")).toEqual([
        { config: { kind: "webdav", url: folder, username: DAV_USER, password: DAV_PASSWORD, automatic: false } },
      ]);
      // The page runs a sync right after saving the target: the vault's first upload.
      await expect.poll(() => apache.files()).toEqual(["varnello.tarnu-backup.json"]);
      await sync.getByText(/^上次同步 /).waitFor();
      expect(sent_args(requests, "sync_run")).toEqual([{}]);
      const status = (await backend.invoke("sync_status")) as { lastSync: string | null };
      expect(status).toMatchObject({ configured: true, kind: "webdav", url: file_url, username: DAV_USER, automatic: false, conflicts: [] });
      expect(Date.parse(status.lastSync ?? "")).toBeGreaterThan(Date.now() - 60_000);
      expect(await sync.getByLabel("应用密码").inputValue()).toBe("");

      // The next run comes after the second of this upload.
      await new Promise((resolve) => setTimeout(resolve, 1_100));

      // A fresh page reads the stored status: address and user, never the password.
      await page.reload();
      await page.getByText("论坛账号").first().waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await expect.poll(() => sync.getByLabel("WebDAV 文件地址").inputValue()).toBe(file_url);
      expect(await sync.getByLabel("用户名").inputValue()).toBe(DAV_USER);
      expect(await sync.getByLabel("应用密码").inputValue()).toBe("");
      expect(await sync.getByLabel("应用密码").getAttribute("placeholder")).toBe("已保存");
      expect(await sync.getByLabel("自动同步").isChecked()).toBe(false);
      expect(await sync.getByRole("button", { name: "网盘 / WebDAV" }).getAttribute("class")).toContain("primary");

      // A run from the page downloads the file it uploaded and finds nothing to do.
      const runs = sent_args(requests, "sync_run").length;
      await sync.getByRole("button", { name: "立即同步" }).click();
      await expect.poll(() => sent_args(requests, "sync_run").length).toBe(runs + 1);
      await sync.getByRole("button", { name: "保存并同步" }).waitFor();
      expect(await page.getByRole("alert").count()).toBe(0);

      const files = apache.files();
      const statuses = sent_args(requests, "sync_status").length;
      await sync.getByRole("button", { name: "断开" }).click();
      await expect.poll(() => sync.getByRole("button", { name: "断开" }).count()).toBe(0);
      expect(sent_args(requests, "sync_disconnect")).toEqual([{}]);
      expect(sent_args(requests, "sync_status").length).toBeGreaterThan(statuses);
      expect(await backend.invoke("sync_status")).toEqual({ configured: false, kind: "webdav", url: "", username: "", automatic: false, lastSync: null, conflicts: [] });
      await sync.getByRole("button", { name: "保存并同步" }).waitFor();
      expect(await sync.getByRole("button", { name: "立即同步" }).count()).toBe(0);
      // Disconnecting forgets the target here and leaves the remote folder alone.
      expect(apache.files()).toEqual(files);
    } finally {
      await opened.close();
    }
  });
});
