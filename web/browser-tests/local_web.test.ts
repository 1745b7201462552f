// Local web mode: the access token, creating a vault, locking and unlocking,
// and the poll's rules against the real back end; the poll's automatic
// steps (sync and the cloud account) against the fake back end (on the real
// one in sync_run.test.ts and cloud_account.test.ts).
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import {
  commands_sent,
  launch_browser,
  open_page,
  open_real_page,
  prepare_sample_vault,
  real_backend_kind,
  REAL_PASSWORD,
  sent_args,
  type HttpRequest,
  type RealBackend,
} from "./harness.ts";

// Which real back end runs here; none outside CI skips those journeys.
const REAL = real_backend_kind();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

describe.skipIf(REAL === null)("access token on the real back end", () => {
  it("takes #access= into the tab, and a fresh tab without it shows the access screen", async () => {
    const opened = await open_real_page(browser, REAL!);
    try {
      const { page, origin, requests, backend } = opened;
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      expect(page.url()).toBe(`${origin}/`);
      expect(requests.find((request) => request.path === "/api/invoke")?.authorization).toBe(`Bearer ${backend.token}`);

      const second = await opened.context.newPage();
      await second.goto(`${origin}/`);
      await second.getByRole("heading", { name: "登录" }).waitFor();
      expect(await second.getByLabel("访问口令").getAttribute("autocomplete")).toBe("off");
      // No token: no command was sent from the fresh tab.
      expect(requests.filter((request) => request.path === "/api/invoke")).toHaveLength(1);
    } finally {
      await opened.close();
    }
  });

  it("answers a wrong token with the access screen and its error, then lets the right one in", async () => {
    const opened = await open_real_page(browser, REAL!, { path: "/#access=wrong" });
    try {
      const { page, backend } = opened;
      await page.getByRole("heading", { name: "登录" }).waitFor();
      await page.getByRole("alert").filter({ hasText: "访问口令无效" }).waitFor();
      expect(await page.evaluate(() => sessionStorage.getItem("varnello-access"))).toBeNull();

      await page.getByLabel("访问口令").fill(`  ${backend.token}  `);
      await page.getByRole("button", { name: "进入" }).click();
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      expect(await page.evaluate(() => sessionStorage.getItem("varnello-access"))).toBe(backend.token);
      expect(await page.getByLabel("访问口令").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });
});

describe.skipIf(REAL === null)("create, lock and unlock on the real back end", () => {
  it("refuses an 11-character master password, then creates with 12 and opens the shell", async () => {
    const opened = await open_real_page(browser, REAL!);
    try {
      const { page, backend, requests } = opened;
      await page.getByRole("heading", { name: "创建记忆库" }).waitFor();
      expect(await page.getByText("记住这台电脑").count()).toBe(0);
      const password = page.getByLabel("主密码");
      expect(await password.getAttribute("autocomplete")).toBe("new-password");

      // The browser's own minimum-length check is bypassed to reach the page's rule.
      await page.evaluate(() => document.querySelector("form")?.setAttribute("novalidate", ""));
      await password.fill("x".repeat(11));
      await page.getByLabel("再输入一次").fill("x".repeat(11));
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("alert").filter({ hasText: "主密码至少 12 个字符" }).waitFor();
      expect(sent_args(requests, "initialize_vault")).toHaveLength(0);
      expect(await backend.invoke("vault_status")).toMatchObject({ exists: false, unlocked: false });

      await password.fill("x".repeat(12));
      await page.getByLabel("再输入一次").fill("y".repeat(12));
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("alert").filter({ hasText: "两次密码不一致" }).waitFor();

      await page.getByLabel("再输入一次").fill("x".repeat(12));
      await page.getByRole("button", { name: "创建" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(sent_args(requests, "initialize_vault")).toEqual([{ password: "x".repeat(12) }]);
      expect(await backend.invoke("vault_status")).toMatchObject({ exists: true, unlocked: true, entityCount: 0 });
      expect(await page.getByText("浏览器预览 · 刷新会清空数据").count()).toBe(0);
      expect(opened.problems).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("locks with Ctrl+Shift+L, forgets the working copy and unlocks with the password", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare_sample_vault(backend) });
    try {
      const { page, backend, requests } = opened;
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByText("论坛账号").first().waitFor();

      await page.keyboard.press("Control+Shift+L");
      await page.getByRole("heading", { name: "解锁记忆库" }).waitFor();
      expect(await backend.invoke("vault_status")).toMatchObject({ unlocked: false });
      expect(await page.getByText("论坛账号").count()).toBe(0);
      // Without device unlock the shortcut does nothing on the lock screen.
      await page.keyboard.press("Control+Shift+L");
      expect(commands_sent(requests)).not.toContain("unlock_device");

      await page.getByLabel("主密码").fill("wrong password!");
      await page.getByRole("button", { name: "解锁" }).click();
      await page.getByRole("alert").filter({ hasText: "认证失败：密码错误或数据被篡改" }).waitFor();
      await page.getByLabel("主密码").fill(REAL_PASSWORD);
      await page.getByRole("button", { name: "解锁" }).click();
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      await page.getByText("论坛账号").first().waitFor();
      expect(await page.getByLabel("主密码").count()).toBe(0);
      expect(await backend.invoke("vault_status")).toMatchObject({ unlocked: true, entityCount: 2 });
    } finally {
      await opened.close();
    }
  });
});

// Start-up ends with one poll, which ends by loading the vault; a timer
// tick before that would be skipped as a poll already running.
async function start_poll_done(loads: () => number): Promise<void> {
  await expect.poll(loads).toBeGreaterThanOrEqual(2);
}

const count = (requests: readonly HttpRequest[], command: string) => () => sent_args(requests, command).length;

// One interval tick of the page's clock, then what `probe` reads.
async function tick<T>(page: Page, probe: () => T | Promise<T>): Promise<T> {
  await page.clock.runFor(30_000);
  return probe();
}

// Renames the first entity from outside the page, as another entry would.
async function rename_elsewhere(backend: RealBackend, name: string): Promise<void> {
  const snapshot = (await backend.invoke("load_snapshot")) as { entities: { name: string }[] };
  snapshot.entities[0]!.name = name;
  await backend.invoke("save_snapshot", { snapshot });
}

describe.skipIf(REAL === null)("the poll on the real back end", () => {
  it("returns to the lock screen when it finds the vault locked", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare_sample_vault(backend), clock: true });
    try {
      const { page, backend, requests } = opened;
      await page.getByText("论坛账号").first().waitFor();
      await start_poll_done(count(requests, "load_snapshot"));
      await backend.invoke("lock_vault");
      const locked = page.getByRole("heading", { name: "解锁记忆库" });
      await expect.poll(() => tick(page, () => locked.isVisible())).toBe(true);
    } finally {
      await opened.close();
    }
  });

  it("takes a newer vault, but never over a snapshot the user changed during the poll", async () => {
    const opened = await open_real_page(browser, REAL!, { prepare: (backend) => prepare_sample_vault(backend), clock: true });
    try {
      const { page, backend, requests } = opened;
      await page.getByText("论坛账号").first().waitFor();
      await start_poll_done(count(requests, "load_snapshot"));

      // Another entry renames an entity: the next poll shows it.
      await rename_elsewhere(backend, "改名后的账号");
      const renamed = page.getByText("改名后的账号").first();
      await expect.poll(() => tick(page, () => renamed.isVisible())).toBe(true);

      // Now the user changes the vault while the poll's status read is held back.
      let release: () => void = () => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      let polls = 0;
      await page.route(`${opened.origin}/api/invoke`, async (route) => {
        const body = route.request().postDataJSON() as { command: string };
        if (body.command === "vault_status" && ++polls === 1) await held;
        await route.continue();
      });
      const before = requests.length;
      await expect.poll(() => tick(page, () => polls)).toBe(1);
      // The user's change: stores a capture (a new snapshot at a new revision).
      await page.getByLabel("告诉Tolvane一件事").fill("记一下：论坛账号换了头像");
      await page.getByRole("button", { name: "先存原文" }).click();
      await page.getByRole("heading", { name: "待确认", exact: true }).waitFor();
      // Meanwhile another entry changes the vault once more.
      await rename_elsewhere(backend, "别处改的名字");
      release();
      await expect.poll(() => sent_args(requests.slice(before), "load_snapshot").length).toBeGreaterThan(0);
      await page.getByRole("button", { name: "记忆", exact: true }).click();
      await page.getByText("改名后的账号").first().waitFor();
      expect(await page.getByText("别处改的名字").count()).toBe(0);
    } finally {
      await opened.close();
    }
  });
});

describe("the poll's automatic steps", () => {
  it("connects to the only personal server once, then syncs on each poll; a failed connection waits 5 minutes", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.cloud_connected = true;
    backend.servers = [{ id: "home" }];
    backend.failures.set("sync_cloud_connect", "服务器暂时不可用");
    const opened = await open_page(browser, "local-web", { backend, clock: true });
    try {
      const { page } = opened;
      // The failed connection ends start-up's poll with its text.
      await page.getByRole("alert").filter({ hasText: "服务器暂时不可用" }).waitFor();
      expect(backend.calls("sync_cloud_connect")).toHaveLength(1);
      const loads = backend.calls("load_snapshot").length;

      backend.failures.delete("sync_cloud_connect");
      await expect.poll(() => tick(page, () => backend.calls("load_snapshot").length)).toBeGreaterThan(loads);
      expect(backend.calls("sync_cloud_connect")).toHaveLength(1);

      // Past the pause, the next poll that runs connects again (a tick that
      // meets a poll still finishing is skipped, so tick until one runs).
      await page.clock.fastForward(270_000);
      await expect.poll(() => tick(page, () => backend.calls("sync_cloud_connect").length)).toBe(2);
      await expect.poll(() => backend.calls("sync_run").length).toBeGreaterThanOrEqual(1);
      const runs = backend.calls("sync_run").length;
      await expect.poll(() => tick(page, () => backend.calls("sync_run").length)).toBeGreaterThan(runs);
      expect(backend.calls("sync_cloud_connect")).toHaveLength(2);
    } finally {
      await opened.close();
    }
  });

  it("shows a remote vault of another vault on the settings page, and runs nothing while conflicts wait", async () => {
    const backend = FakeBackend.with_vault(sample_vault());
    backend.sync = { ...backend.sync, configured: true, automatic: true };
    backend.failures.set("sync_run", "REMOTE_VAULT_DIFFERENT");
    const opened = await open_page(browser, "local-web", { backend, clock: true });
    try {
      const { page } = opened;
      await start_poll_done(() => backend.calls("load_snapshot").length);
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.getByRole("alert").filter({ hasText: "远端是另一份记忆库，请在同步设置中导入" }).waitFor();

      backend.failures.delete("sync_run");
      backend.sync = { ...backend.sync, conflicts: [{ id: "c" }] };
      const runs = backend.calls("sync_run").length;
      const loads = backend.calls("load_snapshot").length;
      await expect.poll(() => tick(page, () => backend.calls("load_snapshot").length)).toBeGreaterThan(loads);
      expect(backend.calls("sync_run")).toHaveLength(runs);
    } finally {
      await opened.close();
    }
  });
});
