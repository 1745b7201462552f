// Sync from the environment on the real back end: a restore whose
// environment step fails shows its restoreWarning, and a vault created
// with both variables set reads back the server as its automatic target.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch_browser, open_real_page, real_backend_kind, REAL_PASSWORD } from "./harness.ts";

const REAL = real_backend_kind();
// Nothing listens there: reading the status never contacts the server.
const SYNC_URL = "http://127.0.0.1:9/api/sync";

const file = (name: string, text: string) => ({ name, mimeType: "application/json", buffer: Buffer.from(text) });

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

  it("creates a vault whose sync target is the server, automatic", async () => {
    const opened = await open_real_page(browser, REAL!, {
      env: { VARNELLO_SELF_SYNC_URL: SYNC_URL, VARNELLO_ACCESS_TOKEN: "journey-token" },
    });
    try {
      const { page, backend } = opened;
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      await page.getByLabel("主密码").fill(REAL_PASSWORD);
      await page.getByLabel("再输入一次").fill(REAL_PASSWORD);
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(await backend.invoke("sync_status")).toEqual({
        automatic: true,
        configured: true,
        conflicts: [],
        kind: "server",
        lastSync: null,
        url: SYNC_URL,
        username: "",
      });
      await page.getByRole("button", { name: "设置", exact: true }).click();
      // The sync page shows the server's address without the sync path.
      const address = page.locator("#sync-settings").getByLabel("服务器地址");
      await expect.poll(() => address.inputValue()).toBe("http://127.0.0.1:9");
    } finally {
      await opened.close();
    }
  });
});
