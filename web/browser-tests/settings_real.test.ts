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
      await page.locator("#cloud-account").getByRole("button", { name: "登录", exact: true }).waitFor();
      expect(await page.locator("#cloud-account").getByRole("button", { name: "退出登录" }).count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("the microphone leads to the settings, since the web voice_status is not supported", async () => {
    const opened = await open_ready();
    try {
      const { page, backend } = opened;
      expect(await backend.invoke("voice_status")).toMatchObject({ supported: false });
      await page.getByRole("button", { name: "◉ 语音" }).click();
      await page.getByText("先在「语音输入」中准备本地语音模型，再回首页开口说。").waitFor();
      await page.getByRole("heading", { name: "同步", exact: true }).waitFor();
      expect(commands_sent(opened.requests)).not.toContain("transcribe_voice");
    } finally {
      await opened.close();
    }
  });
});
