// The sync section in window mode (fake bridge) and local web (fake back
// end): a server sign-in polled every 5 seconds and given up after 10
// minutes, a declined conflict question, the other vault and its adoption.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page, type Mode } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

async function open_sync(mode: Mode, setup: (backend: FakeBackend) => void = () => {}, clock = false) {
  const backend = FakeBackend.with_vault(sample_vault());
  setup(backend);
  const opened = await open_page(browser, mode, { backend, clock });
  await opened.page.getByRole("heading", { name: "随手记" }).waitFor();
  await opened.page.getByRole("button", { name: "设置", exact: true }).click();
  await opened.page.getByRole("heading", { name: "同步", exact: true }).waitFor();
  return opened;
}

const section = (page: Page) => page.locator("#sync-settings");

describe.each(["window", "local-web"] as const)("sync settings in %s mode", (mode) => {
  it("signs in to a sync server by device code, polling every 5 seconds and none after 10 minutes", async () => {
    const opened = await open_sync(mode, () => {}, true);
    try {
      const { page, backend } = opened;
      await section(page).getByRole("button", { name: "自建服务器" }).click();
      await section(page).getByLabel("服务器地址").fill("https://sync.example");
      await section(page).getByRole("button", { name: "保存并同步" }).click();
      await section(page).getByText("SYNC-1234").waitFor();
      expect(await section(page).getByRole("link", { name: "打开服务器授权" }).getAttribute("href")).toBe("https://sync.example/device?user_code=SYNC-1234");
      expect(backend.calls("sync_server_start")[0]!.args).toEqual({ url: "https://sync.example" });
      const polls = () => backend.calls("sync_server_poll").length;
      await page.clock.runFor(5_000);
      await expect.poll(polls).toBe(1);
      expect(backend.calls("sync_server_poll")[0]!.args).toEqual({ url: "https://sync.example", deviceCode: "device-1", automatic: false });
      // One step of 5 s at a time: a poll whose tick comes while the last
      // one is still answered is skipped, so a single long jump would count
      // how fast the fake answers rather than the page's pace.
      for (let expected = 2; expected <= 4; expected++) {
        await page.clock.runFor(5_000);
        await expect.poll(polls).toBe(expected);
      }
      await page.clock.runFor(600_000);
      await section(page).getByText("授权已过期，请重新连接").waitFor();
      const final = polls();
      expect(final).toBeLessThanOrEqual(120);
      await page.clock.runFor(60_000);
      expect(polls()).toBe(final);
      expect(await section(page).getByText("SYNC-1234").count()).toBe(0);
    } finally {
      await opened.close();
    }
    // Ten minutes of the page's own timers run under the clock: slow on a loaded machine.
  });

  it("sends nothing when the conflict question is declined, and shows conflict texts as text", async () => {
    const opened = await open_sync(mode, (backend) => {
      backend.sync = { ...backend.sync, configured: true, kind: "server", url: "https://s.example/api/sync", conflicts: ["<img src=x onerror=alert(1)>"] };
    });
    try {
      const { page, backend } = opened;
      const alert = section(page).getByRole("alert").filter({ hasText: "同步冲突" });
      await alert.getByText("<img src=x onerror=alert(1)>").waitFor();
      expect(await section(page).locator("img").count()).toBe(0);
      await alert.getByRole("button", { name: "冲突使用远端" }).click();
      await page.getByText("冲突条目使用远端版本？两份原始库会保留为加密备份。").waitFor();
      await page.getByRole("dialog").getByRole("button", { name: "取消" }).click();
      await page.waitForTimeout(200);
      expect(backend.calls("sync_run").filter((call) => call.args.strategy)).toEqual([]);
      await alert.getByRole("button", { name: "冲突保留本机" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "保留本机" }).click();
      await expect.poll(() => backend.calls("sync_run").filter((call) => call.args.strategy === "local").length).toBe(1);
      await expect.poll(() => alert.count()).toBe(0);
    } finally {
      await opened.close();
    }
  });

  it("shows another vault, adopts it with the remote password and empties the field", async () => {
    const opened = await open_sync(mode, (backend) => {
      backend.sync = { ...backend.sync, configured: true, kind: "webdav", url: "https://dav.example/v/", username: "me" };
      backend.remote_vault_password = "remote secret";
    });
    try {
      const { page, backend } = opened;
      await section(page).getByRole("button", { name: "立即同步" }).click();
      await section(page).getByText("远端是另一份记忆库", { exact: true }).waitFor();
      const password = section(page).getByLabel("远端主密码");
      expect(await password.getAttribute("type")).toBe("password");
      await password.fill("wrong");
      await section(page).getByRole("button", { name: "导入远端记忆库" }).click();
      await section(page).getByText("远端主密码不正确").waitFor();
      expect(await password.inputValue()).toBe("");
      await password.fill("remote secret");
      await section(page).getByRole("button", { name: "导入远端记忆库" }).click();
      await expect.poll(() => section(page).getByRole("button", { name: "导入远端记忆库" }).count()).toBe(0);
      expect(backend.calls("sync_adopt").map((call) => call.args.password)).toEqual(["wrong", "remote secret"]);
    } finally {
      await opened.close();
    }
  });
});
