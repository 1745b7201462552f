// Window mode on the Linux desktop, through a fake window bridge: device
// unlock, the application's quick-capture event, the clipboard command, the
// global shortcuts left to the application, and the poll comparing the
// bridge's reply text before reading it.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(
    ([event, payload]) => (window as unknown as { __VARNELLO_IPC__: { emit(e: unknown, p: unknown): number } }).__VARNELLO_IPC__.emit(event, payload),
    [event, payload] as const,
  );

describe("device unlock on the Linux desktop", () => {
  it("offers it on the lock screen and unlocks with Ctrl+Shift+L", async () => {
    const backend = FakeBackend.with_vault(sample_vault(), false);
    backend.device_unlock = true;
    backend.failures.set("unlock_device", "未能读取系统密钥环");
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      // Start-up tries the device first; its failure leaves the password form.
      await page.getByRole("alert").filter({ hasText: "未能读取系统密钥环" }).waitFor();
      await page.getByRole("button", { name: /使用这台电脑解锁/ }).waitFor();
      await page.getByText("或使用主密码").waitFor();
      expect(await page.getByText("记住这台电脑").count()).toBe(1);

      backend.failures.delete("unlock_device");
      await page.keyboard.press("Control+Shift+L");
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(backend.calls("unlock_device")).toHaveLength(2);
    } finally {
      await opened.close();
    }
  });

  it("offers the box unticked, so a new vault opens without asking a keyring", async () => {
    const backend = new FakeBackend();
    backend.failures.set("set_device_unlock", "没有可用的 Secret Service");
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      expect(await page.getByLabel("记住这台电脑").isChecked()).toBe(false);
      await page.getByLabel("主密码").fill("twelve chars!");
      await page.getByLabel("再输入一次").fill("twelve chars!");
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(backend.exists && backend.unlocked).toBe(true);
      expect(backend.calls("set_device_unlock")).toEqual([]);
      expect(await page.getByRole("alert").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("keeps a new vault open when switching device unlock on fails, and says why", async () => {
    const backend = new FakeBackend();
    backend.failures.set("set_device_unlock", "没有可用的 Secret Service");
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      await page.getByLabel("记住这台电脑").check();
      await page.getByLabel("主密码").fill("twelve chars!");
      await page.getByLabel("再输入一次").fill("twelve chars!");
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByRole("alert").filter({ hasText: "没有可用的 Secret Service" }).waitFor();
      expect(backend.exists && backend.unlocked).toBe(true);
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.getByRole("heading", { name: "打开与锁定" }).waitFor();
      expect(await page.getByRole("switch", { name: "记住这台电脑" }).getAttribute("aria-checked")).toBe("false");
    } finally {
      await opened.close();
    }
  });
});

describe("a refused master password", () => {
  it("stays selected in the focused field and the card does not move", async () => {
    const backend = FakeBackend.with_vault(sample_vault(), false);
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      const top = () => page.getByRole("button", { name: "解锁" }).evaluate((button) => button.getBoundingClientRect().top);
      const before = await top();
      await page.getByLabel("主密码").fill("wrong password!");
      await page.getByRole("button", { name: "解锁" }).click();
      await page.getByRole("alert").filter({ hasText: "认证失败：密码错误或数据被篡改" }).waitFor();
      expect(await top()).toBe(before);
      const field = await page.getByLabel("主密码").evaluate((input: HTMLInputElement) => ({
        focused: document.activeElement === input,
        value: input.value,
        selected: [input.selectionStart, input.selectionEnd],
      }));
      expect(field).toEqual({ focused: true, value: "wrong password!", selected: [0, 15] });
      // Typing replaces the refused text.
      await page.keyboard.type("correct horse battery");
      await page.keyboard.press("Enter");
      await page.getByRole("heading", { name: "随手记" }).waitFor();
    } finally {
      await opened.close();
    }
  });
});

describe("switching device unlock on", () => {
  it("asks in the page's own dialog, never the browser's confirm(), and switches only on agreement", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    const opened = await open_page(browser, "window", { backend });
    const browser_dialogs: string[] = [];
    try {
      const { page } = opened;
      page.on("dialog", (dialog) => {
        browser_dialogs.push(dialog.message());
        void dialog.dismiss();
      });
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const toggle = page.getByRole("switch", { name: "记住这台电脑" });
      const question = page.getByRole("dialog", { name: "开启自动解锁？能登录当前系统账户的人都能打开记忆库。" });

      await toggle.click();
      await question.waitFor();
      await question.getByRole("button", { name: "取消" }).click();
      await question.waitFor({ state: "hidden" });
      expect(backend.calls("set_device_unlock")).toHaveLength(0);

      await toggle.click();
      await question.getByRole("button", { name: "开启" }).click();
      await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
      expect(backend.calls("set_device_unlock").map((call) => call.args)).toEqual([{ enabled: true }]);
      expect(browser_dialogs).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("quick capture from the application", () => {
  it("opens on the quick-capture event and reads the clipboard through the command", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.clipboard = "  剪贴板里的一句话  ";
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await expect.poll(() => backend.calls("quick_capture_status").length).toBe(1);
      expect(await emit(page, "tarnu-quick-capture", "clipboard")).toBe(1);
      const dialog = page.getByRole("dialog", { name: "随手记下一件事" });
      await dialog.waitFor();
      await expect.poll(() => dialog.getByLabel("告诉Tolvane一件事").inputValue()).toBe("剪贴板里的一句话");
      expect(backend.calls("read_capture_clipboard")).toHaveLength(1);
      await dialog.getByRole("button", { name: "先存原文" }).click();
      await dialog.waitFor({ state: "hidden" });
      expect(backend.calls("begin_text_capture")[0]!.args).toEqual({ text: "剪贴板里的一句话", inputType: "clipboard" });
    } finally {
      await opened.close();
    }
  });

  it("refuses a paste that would take the draft over 10,000 characters", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.clipboard = "x";
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      const box = page.getByLabel("告诉Tolvane一件事");
      await box.fill("y".repeat(9_999));
      await page.getByRole("button", { name: "粘贴" }).click();
      await page.getByRole("alert").filter({ hasText: "草稿加上剪贴板超过 10000 字，请先整理当前记录" }).waitFor();
      expect((await box.inputValue()).length).toBe(9_999);

      // A clipboard that alone is over the limit is refused whatever the draft.
      await box.fill("");
      backend.clipboard = "z".repeat(10_001);
      await page.getByRole("button", { name: "粘贴" }).click();
      await page.getByRole("alert").filter({ hasText: "剪贴板超过 10000 字，请选取需要的内容" }).waitFor();
      expect(await box.inputValue()).toBe("");
    } finally {
      await opened.close();
    }
  });

  it("leaves Ctrl+Shift+Space to the application's global shortcut, and asks to unlock first when locked", async () => {
    const backend = FakeBackend.with_vault(sample_vault(), false);
    const opened = await open_page(browser, "window", { backend });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      await expect.poll(() => emit(page, "tarnu-quick-capture", "text")).toBe(1);
      await page.getByRole("alert").filter({ hasText: "先解锁记忆库，再使用快捷键记录。" }).waitFor();

      await page.getByLabel("主密码").fill("correct horse battery");
      await page.getByRole("button", { name: "解锁" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.keyboard.press("Control+Shift+Space");
      await page.waitForTimeout(200);
      expect(await page.getByRole("dialog", { name: "随手记下一件事" }).isVisible()).toBe(false);
    } finally {
      await opened.close();
    }
  });
});

describe("cloud sign-in from the lock screen", () => {
  it("shows the code, polls every 5 seconds until done, then asks to unlock the local vault", async () => {
    const backend = FakeBackend.with_vault(sample_vault(), false);
    backend.cloud_pending_polls = 1;
    const opened = await open_page(browser, "window", { backend, clock: true });
    try {
      const { page } = opened;
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      await page.getByRole("button", { name: "登录官网账户" }).click();
      await page.getByText("WXYZ-2468").waitFor();
      expect(await page.getByRole("button", { name: "登录官网账户" }).isDisabled()).toBe(true);
      expect(backend.calls("cloud_device_poll")).toHaveLength(0);

      await page.clock.runFor(5_000);
      await expect.poll(() => backend.calls("cloud_device_poll").length).toBe(1);
      await page.getByText("WXYZ-2468").waitFor();
      await page.clock.runFor(5_000);
      await page.getByText("官网账号已登录。首次打开需解锁本机记忆库。").waitFor();
      expect(backend.calls("cloud_device_poll")).toHaveLength(2);
      expect(await page.getByText("WXYZ-2468").count()).toBe(0);
      expect(await page.getByRole("heading", { name: "解锁记忆库" }).isVisible()).toBe(true);
    } finally {
      await opened.close();
    }
  });
});

describe("the poll in the window", () => {
  it("leaves an unchanged vault's reply unread and takes a changed one", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    const opened = await open_page(browser, "window", { backend, clock: true, path: null });
    try {
      const { page, origin } = opened;
      // Counts the page's parses of the vault's reply text.
      await page.addInitScript(() => {
        const parse = JSON.parse;
        const seen = { vault_replies: 0 };
        Object.defineProperty(window, "__parses", { value: seen });
        JSON.parse = function (text: string, reviver?: (key: string, value: unknown) => unknown) {
          if (typeof text === "string" && text.startsWith('{"ok":true,"data":{"revision"')) seen.vault_replies += 1;
          return parse(text, reviver);
        } as typeof JSON.parse;
      });
      await page.goto(`${origin}/`);
      await page.getByText("论坛账号").first().waitFor();
      const loads = () => backend.calls("load_snapshot").length;
      const parses = () => page.evaluate(() => (window as unknown as { __parses: { vault_replies: number } }).__parses.vault_replies);
      await expect.poll(loads).toBeGreaterThanOrEqual(1);
      const read_before = await parses();
      expect(read_before).toBeGreaterThanOrEqual(1);

      // An unchanged vault: the poll loads it again and does not read it.
      const before = loads();
      await page.clock.runFor(30_000);
      await expect.poll(loads).toBeGreaterThan(before);
      expect(await parses()).toBe(read_before);

      // Another entry renames an entity: the next poll reads the new text and shows it.
      const entities = backend.vault.entities as { name: string }[];
      entities[0]!.name = "别处改的名字";
      backend.vault.revision = Number(backend.vault.revision) + 1;
      await page.clock.runFor(30_000);
      await page.getByText("别处改的名字").first().waitFor();
      expect(await parses()).toBe(read_before + 1);
    } finally {
      await opened.close();
    }
  });
});
