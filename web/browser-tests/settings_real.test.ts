// One smoke journey per page on the real local web server: the sync section
// shows the real unconfigured sync status, the account section the real
// cloud_status with its sign-in button, and the microphone leads to the
// settings since the web voice_status is not supported.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commands_sent, launch_browser, open_real_page, prepare_sample_vault, real_backend_kind, REAL_PASSWORD } from "./harness.ts";

const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  if (REAL) browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

async function open_ready() {
  const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare_sample_vault(backend) });
  const { page } = opened;
  const unlock = page.getByLabel("主密码");
  await Promise.race([unlock.waitFor(), page.getByRole("heading", { name: "随手记" }).waitFor()]);
  if (await unlock.count()) {
    await unlock.fill(REAL_PASSWORD);
    await page.getByRole("button", { name: "解锁" }).click();
  }
  await page.getByRole("heading", { name: "随手记" }).waitFor();
  return opened;
}

describe.skipIf(!REAL)("settings on tarnu-web-serve", () => {
  it("the model form follows settings another client saved, and a save over them asks again", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      const elsewhere = (model: string) =>
        backend.invoke("save_ai_config", { config: { kind: "ollama", baseUrl: "http://127.0.0.1:11434", model, apiKey: "", responseFormat: "json_object" } });
      const stored_model = async () => ((await backend.invoke("load_snapshot")) as { aiConfig?: { model?: string } }).aiConfig?.model;
      const returns = () => page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const model = page.getByLabel("模型名称");
      await model.waitFor();

      // Untouched: the form shows what the other client saved once the page is back in view.
      await elsewhere("from-browser");
      await returns();
      await expect.poll(() => model.inputValue()).toBe("from-browser");

      // Being edited: the user's text stays; the save shows the other client's and writes nothing.
      await model.fill("mine");
      await elsewhere("from-browser-2");
      await returns();
      await page.getByRole("button", { name: "保存模型设置" }).click();
      await page.getByRole("status").filter({ hasText: "这些设置已在别处更改，已显示最新值。" }).waitFor();
      expect(await model.inputValue()).toBe("from-browser-2");
      expect(await stored_model()).toBe("from-browser-2");

      // Asked again, the save writes the user's choice.
      await model.fill("mine");
      await page.getByRole("button", { name: "保存模型设置" }).click();
      await page.getByRole("status").filter({ hasText: "模型设置已保存" }).waitFor();
      expect(await stored_model()).toBe("mine");
    } finally {
      await opened.close();
    }
  });

  it("the sync section shows the unconfigured status the server answers", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      expect(await backend.invoke("sync_status")).toMatchObject({ configured: false });
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const section = page.locator("#sync-settings");
      await section.getByRole("button", { name: "保存并同步" }).waitFor();
      expect(await section.getByRole("button", { name: "断开" }).count()).toBe(0);
      expect(await section.getByRole("button", { name: "立即同步" }).count()).toBe(0);
      expect(commands_sent(opened.requests)).toContain("sync_status");
    } finally {
      await opened.close();
    }
  });

  it("the account section shows the server's cloud_status, signed out, with its sign-in button", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      expect(await backend.invoke("cloud_status")).toEqual({ connected: false });
      await page.getByRole("button", { name: "设置", exact: true }).click();
      const sign_in = page.locator("#cloud-account").getByRole("button", { name: "登录", exact: true });
      await sign_in.waitFor();
      expect(await page.locator("#cloud-account").getByRole("button", { name: "退出登录" }).count()).toBe(0);
      // The read when the section opens is over (the button is enabled again):
      // a cloud it could not reach is not reported to a user who never used it.
      await expect.poll(() => sign_in.isEnabled()).toBe(true);
      expect(await page.locator("#cloud-account").getByRole("status").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("the microphone says that voice is the window's alone, since the web voice_status is not supported", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      expect(await backend.invoke("voice_status")).toMatchObject({ supported: false });
      await page.getByRole("button", { name: "◉ 语音" }).click();
      await page.getByText("语音输入只在桌面窗口中可用。").waitFor();
      expect(await page.getByRole("heading", { name: "随手记" }).isVisible()).toBe(true);
      expect(commands_sent(opened.requests)).not.toContain("transcribe_voice");
    } finally {
      await opened.close();
    }
  });
});
