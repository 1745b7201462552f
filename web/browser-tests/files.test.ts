// Files in local web mode: the import preview and its second, empty import
// (on the real back end);
// restoring an encrypted backup with its password asked in the page; the
// size limit checked before a file is read; the failures of the backup,
// import and model controls shown beside them, far down the settings page.
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page, open_real_page, prepare_sample_vault, real_backend_kind, sent_args } from "./harness.ts";

// Which real back end runs here; none outside CI skips those journeys.
const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

const TARNU_FILE = JSON.stringify({
  format: "oskel-tarnu",
  version: 1,
  snapshot: {
    revision: 4,
    entities: [
      { id: "old-1", name: "旧邮箱", category: "Email", status: "ACTIVE", privacy: "PRIVATE", tags: [], fields: [], createdAt: "2024-01-01T00:00:00Z", updatedAt: "2024-01-01T00:00:00Z" },
      { id: "old-2", name: "旧域名", category: "Domain", status: "ARCHIVED", privacy: "PRIVATE", tags: [], fields: [], createdAt: "2024-01-01T00:00:00Z", updatedAt: "2024-01-01T00:00:00Z" },
    ],
    relations: [{ id: "old-r", sourceId: "old-2", type: "MANAGED_BY", targetId: "old-1", privacy: "PRIVATE", createdAt: "2024-01-01T00:00:00Z" }],
    events: [],
    transactions: [],
  },
});

const file = (name: string, text: string) => ({ name, mimeType: "application/json", buffer: Buffer.from(text) });

describe.skipIf(REAL === null)("import on the real back end", () => {
  it("shows the summary, imports, and a second import of the same file adds nothing", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare_sample_vault(backend) });
    try {
      const { page, backend, requests } = opened;
      const counts = async () => {
        const vault = (await backend.invoke("load_snapshot")) as { entities: unknown[]; relations: unknown[] };
        return [vault.entities.length, vault.relations.length];
      };
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const chooser = page.locator("label", { hasText: "导入旧 Tarnu JSON" }).locator("input[type=file]");
      await chooser.setInputFiles(file("old.json", TARNU_FILE));
      await page.getByText("2 个实体 · 1 条关系 · 0 个事件", { exact: true }).waitFor();
      expect(await chooser.inputValue()).toBe("");

      await page.getByRole("button", { name: "确认导入" }).click();
      await page.getByRole("status").filter({ hasText: "旧记忆已导入" }).waitFor();
      expect(await counts()).toEqual([4, 1]);

      await chooser.setInputFiles(file("old.json", TARNU_FILE));
      await page.getByRole("button", { name: "确认导入" }).click();
      await page.getByRole("status").filter({ hasText: "旧记忆已导入" }).waitFor();
      expect(sent_args(requests, "import_tarnu_json")).toHaveLength(2);
      expect(await counts()).toEqual([4, 1]);

      // 取消 drops a preview without importing.
      await chooser.setInputFiles(file("old.json", TARNU_FILE));
      await page.getByRole("button", { name: "取消" }).click();
      expect(await page.getByRole("button", { name: "确认导入" }).count()).toBe(0);
      expect(sent_args(requests, "import_tarnu_json")).toHaveLength(2);
    } finally {
      await opened.close();
    }
  });
});

describe("import", () => {
  it("refuses a file over 128 MiB before reading it", async () => {
    const opened = await open_page(browser, "local-web", { backend: FakeBackend.with_vault(sample_vault()) });
    try {
      const { page, backend } = opened;
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.getByText("导入旧 Tarnu JSON").waitFor();
      const reads = await page.evaluate(() => {
        const counter = { reads: 0 };
        const read = Blob.prototype.text;
        Blob.prototype.text = function (this: Blob) {
          counter.reads += 1;
          return read.call(this);
        };
        const big = new File([new Uint8Array(134_217_729)], "big.json", { type: "application/json" });
        const input = [...document.querySelectorAll<HTMLInputElement>("input[type=file]")].find((element) =>
          element.closest("label")?.textContent?.includes("导入旧 Tarnu JSON"),
        )!;
        const transfer = new DataTransfer();
        transfer.items.add(big);
        input.files = transfer.files;
        input.dispatchEvent(new Event("change", { bubbles: true }));
        return new Promise<number>((resolve) => setTimeout(() => resolve(counter.reads), 300));
      });
      await page.getByRole("alert").filter({ hasText: "文件超过 128 MiB" }).waitFor();
      expect(reads).toBe(0);
      expect(backend.calls("preview_tarnu_json")).toHaveLength(0);
    } finally {
      await opened.close();
    }
  });
});

describe("restore", () => {
  it("asks the backup password in a password field and shows the reply's restoreWarning", async () => {
    const backend = FakeBackend.with_vault(sample_vault(), false);
    backend.restore_warning = "已恢复，但同步设置需要重新填写";
    const opened = await open_page(browser, "local-web", { backend });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      let prompted = false;
      page.on("dialog", (dialog) => {
        prompted = true;
        void dialog.dismiss();
      });
      const backup = JSON.stringify({ password: "backup password 1", snapshot: { ...sample_vault(), revision: 9 } });
      await page.locator("label", { hasText: "导入加密备份" }).locator("input[type=file]").setInputFiles(file("backup.json", backup));
      await page.getByText("恢复将替换当前记忆库。输入备份主密码以继续。").waitFor();
      const field = page.getByLabel("备份主密码");
      expect(await field.getAttribute("type")).toBe("password");

      await field.fill("not the password");
      await page.getByRole("button", { name: "恢复", exact: true }).click();
      await page.getByRole("alert").filter({ hasText: "备份密码不正确" }).waitFor();
      expect(await page.getByRole("heading", { name: "解锁记忆库" }).isVisible()).toBe(true);

      await page.getByLabel("备份主密码").fill("backup password 1");
      await page.getByRole("button", { name: "恢复", exact: true }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByRole("alert").filter({ hasText: "已恢复，但同步设置需要重新填写" }).waitFor();
      expect(backend.calls("import_backup")[1]!.args).toEqual({ payload: backup, password: "backup password 1" });
      expect(prompted).toBe(false);
    } finally {
      await opened.close();
    }
  });
});

describe("failures beside their controls on the settings page", () => {
  // A short window, so the settings page scrolls and its top is out of sight.
  async function open_settings(backend: FakeBackend, mode: "local-web" | "window" = "local-web"): Promise<Page> {
    const opened = await open_page(browser, mode, { backend, height: 560 });
    closers.push(() => opened.close());
    const { page } = opened;
    page.setDefaultTimeout(8_000);
    await page.getByRole("heading", { name: "随手记" }).waitFor();
    await page.getByRole("button", { name: "设置", exact: true }).first().click();
    await page.getByRole("heading", { name: "设置" }).waitFor();
    return page;
  }
  const closers: (() => Promise<void>)[] = [];
  afterAll(async () => {
    for (const close of closers) await close();
  });

  /** The one alert on the page: `text`, in view, starting within `gap` pixels below `control`. */
  async function shown_beside(page: Page, control: Locator, text: string, gap = 160): Promise<void> {
    const alerts = page.getByRole("alert");
    await alerts.filter({ hasText: text }).waitFor();
    expect(await alerts.count()).toBe(1);
    const [alert, near] = [await alerts.boundingBox(), await control.boundingBox()];
    const height = page.viewportSize()!.height;
    expect(alert!.y).toBeGreaterThanOrEqual(0);
    expect(alert!.y + alert!.height).toBeLessThanOrEqual(height);
    expect(alert!.y - (near!.y + near!.height)).toBeGreaterThanOrEqual(-1);
    expect(alert!.y - (near!.y + near!.height)).toBeLessThan(gap);
  }

  it("says a refused backup password under the password field, and a new file's failure under the file buttons", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.failures.set("preview_tarnu_json", "不是有效的 Tarnu JSON 文件");
    const page = await open_settings(backend);
    const backup = JSON.stringify({ password: "backup password 1", snapshot: { ...sample_vault(), revision: 9 } });
    await page.locator("label", { hasText: "恢复加密备份" }).locator("input[type=file]").setInputFiles(file("backup.json", backup));
    const field = page.getByLabel("备份主密码");
    await field.fill("not the password");
    await page.getByRole("button", { name: "恢复", exact: true }).click();
    await shown_beside(page, field, "备份密码不正确");
    await page.getByRole("button", { name: "取消" }).click();
    expect(await page.getByRole("alert").count()).toBe(0);

    await page.locator("label", { hasText: "导入旧 Tarnu JSON" }).locator("input[type=file]").setInputFiles(file("notes.json", "{}"));
    await shown_beside(page, page.getByRole("button", { name: "导出脱敏清单" }), "不是有效的 Tarnu JSON 文件");
    // The next action clears it, and its success shows.
    await page.getByLabel("自动锁定").selectOption("15");
    await page.getByRole("status").filter({ hasText: "已保存" }).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("says a refused model save under the model section's button", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.failures.set("save_ai_config", "模型地址无效");
    const page = await open_settings(backend);
    const save = page.getByRole("button", { name: "保存模型设置" });
    await save.click();
    await shown_beside(page, save, "模型地址无效");
  });

  it("says a failed model download in the window under the model section's buttons", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.failures.set("prepare_local_model", "模型下载失败：连接中断");
    const page = await open_settings(backend, "window");
    await page.getByRole("button", { name: "本地模型" }).click();
    await page.getByRole("button", { name: "下载并使用所选模型" }).click();
    await shown_beside(page, page.getByRole("button", { name: "保存模型设置" }), "模型下载失败：连接中断");
  });
});
