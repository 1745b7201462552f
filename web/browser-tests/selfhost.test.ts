// The self-hosted server edition in Chromium against a fake server of that
// edition on http://localhost: set-up, sign-in by TOTP, backup code and
// passkey (a CDP virtual authenticator), a passkey added, the device code
// approved at start-up or declined and approved in the security section,
// "导入服务器同步副本" with and without a copy, a sync key shown, copied and
// gone after "完成", two-factor set-up with its otpauth: link, and hostile
// texts shown as text. No request from the page carries an Authorization
// header.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { FakeSelfHost, OWNER_EMAIL, OWNER_PASSWORD, SETUP_TOKEN, totp_code } from "./fake_selfhost.ts";
import { launch_browser } from "./harness.ts";

const HOSTILE = "<img src=x onerror=alert(1)>";
const VAULT_PASSWORD = "correct horse battery";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

interface Opened {
  server: FakeSelfHost;
  context: BrowserContext;
  page: Page;
  problems: string[];
}

let opened: Opened | null = null;
afterEach(async () => {
  if (!opened) return;
  const { server, context, problems } = opened;
  opened = null;
  await context.close();
  await server.close();
  // The page never authenticates by header: the session cookie travels instead.
  expect(server.requests.filter((request) => request.authorization !== undefined)).toEqual([]);
  expect(problems).toEqual([]);
});

async function open(options: { prepare?: (server: FakeSelfHost) => void; signed_in?: boolean; path?: string } = {}): Promise<Opened> {
  const server = await new FakeSelfHost().start();
  options.prepare?.(server);
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  if (options.signed_in) await context.addCookies([server.sign_in_now()]);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error" && !/401|404|400/.test(message.text())) problems.push(message.text());
  });
  // A hostile text that became markup would run this.
  page.on("dialog", (dialog) => {
    problems.push(`a browser dialog opened: ${dialog.message()}`);
    void dialog.dismiss();
  });
  opened = { server, context, page, problems };
  await page.goto(server.origin + (options.path ?? "/"));
  return opened;
}

const title = (page: Page) => page.locator("#lock-title");

async function open_settings(page: Page): Promise<void> {
  await page.getByRole("heading", { name: "随手记" }).waitFor();
  await page.getByRole("button", { name: "设置", exact: true }).click();
  await page.locator("#server-security").getByRole("heading", { name: "服务器登录" }).waitFor();
}

async function unlock(page: Page): Promise<void> {
  await expect.poll(() => title(page).textContent()).toBe("解锁记忆库");
  await page.getByLabel("主密码").fill(VAULT_PASSWORD);
  await page.getByRole("button", { name: "解锁" }).click();
}

describe("self-hosted sign-in", () => {
  it("sets up the first account, refusing a password of 11 characters before sending it", async () => {
    const { page, server } = await open({ prepare: (s) => (s.setup_required = true) });
    await page.getByLabel("设置码").fill(SETUP_TOKEN);
    await page.getByLabel("邮箱").fill("me@example.com");
    await page.getByLabel("密码", { exact: true }).fill("a".repeat(11));
    await page.getByRole("button", { name: "创建登录账户" }).click();
    await page.getByRole("alert").getByText("密码至少 12 个字符").waitFor();
    expect(server.requests.filter((request) => request.method === "POST" && request.path === "/api/setup")).toEqual([]);
    await page.getByLabel("密码", { exact: true }).fill("a long new password");
    await page.getByRole("button", { name: "创建登录账户" }).click();
    await expect.poll(() => title(page).textContent()).toBe("创建记忆库");
    expect(server.email).toBe("me@example.com");
    expect(server.requests.find((request) => request.path === "/api/setup" && request.method === "POST")?.body).toEqual({
      email: "me@example.com",
      password: "a long new password",
      setupToken: SETUP_TOKEN,
    });
  });

  it("signs in with a TOTP code after the password, showing a refusal's message as text", async () => {
    const { page, server } = await open({
      prepare: (s) => {
        s.two_factor = true;
        s.totp_secret = "JBSWY3DPEHPK3PXP";
        s.backend = FakeBackend.with_vault(sample_vault(), false);
      },
    });
    await page.getByLabel("邮箱").fill(OWNER_EMAIL);
    await page.getByLabel("密码").fill("wrong password");
    await page.getByRole("button", { name: "登录" }).click();
    await page.getByRole("alert").getByText("Invalid email or password").waitFor();
    await page.getByLabel("密码").fill(OWNER_PASSWORD);
    await page.getByRole("button", { name: "登录" }).click();
    await page.getByLabel("验证码").fill("000000" === totp_code(server.totp_secret) ? "111111" : "000000");
    await page.getByRole("button", { name: "验证", exact: true }).click();
    await page.getByRole("alert").getByText("Invalid code").waitFor();
    await page.getByLabel("验证码").fill(totp_code(server.totp_secret));
    await page.getByRole("button", { name: "验证", exact: true }).click();
    await unlock(page);
    await page.getByRole("heading", { name: "随手记" }).waitFor();
    expect(server.requests.some((request) => request.path === "/api/auth/get-session")).toBe(true);
  });

  it("signs in with a backup code", async () => {
    const { page, server } = await open({
      prepare: (s) => {
        s.two_factor = true;
        s.totp_secret = "JBSWY3DPEHPK3PXP";
        s.backup_codes = ["backup-one", "backup-two"];
      },
    });
    await page.getByLabel("邮箱").fill(OWNER_EMAIL);
    await page.getByLabel("密码").fill(OWNER_PASSWORD);
    await page.getByRole("button", { name: "登录" }).click();
    await page.getByRole("button", { name: "使用恢复码" }).click();
    await page.getByLabel("恢复码").fill("backup-two");
    await page.getByRole("button", { name: "验证", exact: true }).click();
    await expect.poll(() => title(page).textContent()).toBe("创建记忆库");
    expect(server.backup_codes).toEqual(["backup-one"]);
  });

  it("adds a passkey in the security section, then signs in with it alone", async () => {
    const { page, context, server } = await open({ signed_in: true, prepare: (s) => (s.backend = FakeBackend.with_vault(sample_vault())) });
    const cdp = await context.newCDPSession(page);
    await cdp.send("WebAuthn.enable");
    await cdp.send("WebAuthn.addVirtualAuthenticator", {
      options: { protocol: "ctap2", transport: "internal", hasResidentKey: true, hasUserVerification: true, isUserVerified: true, automaticPresenceSimulation: true },
    });
    await open_settings(page);
    const section = page.locator("#server-security");
    await section.getByRole("button", { name: "添加通行密钥" }).click();
    await expect.poll(() => server.passkeys.length).toBe(1);
    // Today in the page's own form, "2026/12/17", whatever the browser's locale.
    const name = await page.evaluate(() => {
      const today = new Date();
      return `${today.getFullYear()}/${today.getMonth() + 1}/${today.getDate()}`;
    });
    expect(server.passkeys[0]!.name).toBe(name);
    await section.getByText(name, { exact: true }).waitFor();

    // A fresh start without the session: the passkey alone signs in.
    await context.clearCookies();
    server.backend.unlocked = false;
    await page.reload();
    await page.getByRole("button", { name: "使用通行密钥" }).click();
    await unlock(page);
    await page.getByRole("heading", { name: "随手记" }).waitFor();
    expect(server.requests.filter((request) => request.path === "/api/auth/passkey/verify-authentication").length).toBe(1);
    // The account client's session store is never subscribed: focus and visibility changes fetch no session.
    const sessions_read = () => server.requests.filter((request) => request.path === "/api/auth/get-session").length;
    const before = sessions_read();
    await page.evaluate(() => {
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
      window.dispatchEvent(new Event("online"));
    });
    await page.waitForTimeout(500);
    expect(sessions_read()).toBe(before);
  });
});

describe("device approval", () => {
  it("approves a device at start-up and removes the code from the address", async () => {
    const { page, server } = await open({ signed_in: true, path: "/?user_code=AB-12", prepare: (s) => s.device_codes.add("AB-12") });
    await page.getByText("允许设备 AB-12 同步此服务器？").waitFor();
    await page.getByRole("button", { name: "允许" }).click();
    await page.getByRole("status").getByText("设备已连接").waitFor();
    expect(server.approved).toEqual(["AB-12"]);
    expect(new URL(page.url()).search).toBe("");
    expect(server.requests.map((request) => request.path)).toContain("/api/auth/device?user_code=AB-12");
  });

  it("declined at start-up, prefills the security section's form, which approves it", async () => {
    const { page, server } = await open({
      signed_in: true,
      path: "/?user_code=CD-34",
      prepare: (s) => {
        s.device_codes.add("CD-34");
        s.backend = FakeBackend.with_vault(sample_vault(), false);
      },
    });
    await page.getByText("允许设备 CD-34 同步此服务器？").waitFor();
    await page.getByRole("button", { name: "取消" }).click();
    await unlock(page);
    await open_settings(page);
    expect(server.approved).toEqual([]);
    const section = page.locator("#server-security");
    expect(await section.getByLabel("设备码").inputValue()).toBe("CD-34");
    await section.getByRole("button", { name: "允许这台设备同步" }).click();
    await section.getByText("设备已连接").waitFor();
    expect(server.approved).toEqual(["CD-34"]);
    expect(new URL(page.url()).search).toBe("");
  });
});

describe("server copy", () => {
  it("says when the server has no copy, and restores one it has", async () => {
    const { page, server } = await open({ signed_in: true, prepare: (s) => (s.backend = FakeBackend.with_vault(sample_vault(), false)) });
    await expect.poll(() => title(page).textContent()).toBe("解锁记忆库");
    await page.getByRole("button", { name: "导入服务器同步副本" }).click();
    await page.getByRole("alert").getByText("服务器尚无同步副本").waitFor();
    server.sync_copy = JSON.stringify({ password: "the backup password", snapshot: sample_vault() });
    await page.getByRole("button", { name: "导入服务器同步副本" }).click();
    await page.getByLabel("主密码").fill("the backup password");
    await page.getByRole("button", { name: "恢复" }).click();
    await page.getByRole("heading", { name: "随手记" }).waitFor();
    expect(server.backend.calls("import_backup").length).toBe(1);
  });
});

describe("security section", () => {
  it("shows a new sync key once: copied, then gone after 完成", async () => {
    const { page, context, server } = await open({ signed_in: true, prepare: (s) => (s.backend = FakeBackend.with_vault(sample_vault())) });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
    await open_settings(page);
    const section = page.locator("#server-security");
    await section.getByLabel("设备名称").fill("phone");
    await section.getByRole("button", { name: "生成密钥" }).click();
    const key = section.getByLabel("新密钥");
    await key.waitFor();
    expect(await key.inputValue()).toBe(server.sync_keys[0]!.token);
    expect(await section.getByLabel("服务器地址").inputValue()).toBe(server.origin);
    await section.getByRole("button", { name: "复制密钥" }).click();
    await section.getByText("已复制").waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(server.sync_keys[0]!.token);
    await section.getByRole("button", { name: "完成" }).click();
    expect(await section.getByLabel("新密钥").count()).toBe(0);
    expect(await page.content()).not.toContain(server.sync_keys[0]!.token);
    await section.getByText("phone").waitFor();
    await section.getByText("尚未使用").waitFor();
  });

  it("turns two-factor on with the otpauth: link, its secret and the backup codes", async () => {
    const { page, server } = await open({ signed_in: true, prepare: (s) => (s.backend = FakeBackend.with_vault(sample_vault())) });
    await open_settings(page);
    const section = page.locator("#server-security");
    await section.getByLabel("当前密码").fill(OWNER_PASSWORD);
    await section.getByRole("button", { name: "开启两步验证" }).click();
    const link = section.getByRole("link", { name: "在验证器中打开" });
    expect(await link.getAttribute("href")).toMatch(/^otpauth:\/\/totp\//);
    const secret = await section.getByLabel("密钥").inputValue();
    expect(secret).toBe("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
    expect(await section.getByLabel("恢复码").inputValue()).toBe("backup-one\nbackup-two\nbackup-three");
    await section.getByRole("button", { name: "已保存" }).click();
    expect(await section.getByLabel("恢复码").count()).toBe(0);
    await section.getByLabel("验证码").fill(totp_code(secret));
    await section.getByRole("button", { name: "确认开启" }).click();
    await section.getByRole("button", { name: "关闭两步验证" }).waitFor();
    expect(server.two_factor).toBe(true);
  });

  it("shows hostile names, user agents, messages and a javascript: address as text only", async () => {
    const { page, server, context } = await open({
      signed_in: true,
      prepare: (s) => {
        s.backend = FakeBackend.with_vault(sample_vault());
        s.sync_keys.push({ id: "k1", name: HOSTILE, lastUsed: null, token: "t" }, { id: "k2", name: "javascript:alert(1)", lastUsed: null, token: "u" });
      },
    });
    for (const session of server.sessions.values()) session.userAgent = HOSTILE;
    await context.route(`${server.origin}/api/auth/two-factor/enable`, (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ totpURI: "javascript:alert(1)", backupCodes: [HOSTILE] }) }),
    );
    await context.route(`${server.origin}/api/security/cloud-link`, (route) =>
      route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ message: HOSTILE }) }),
    );
    await open_settings(page);
    const section = page.locator("#server-security");
    await section.getByText(HOSTILE).first().waitFor();
    await section.getByText("javascript:alert(1)").waitFor();
    await section.getByRole("button", { name: "关联当前官网账户" }).click();
    await section.getByRole("alert").getByText(HOSTILE).waitFor();
    await section.getByLabel("当前密码").fill(OWNER_PASSWORD);
    await section.getByRole("button", { name: "开启两步验证" }).click();
    await section.getByRole("alert").getByText("未返回验证器设置").waitFor();
    expect(await page.locator("img[src=x]").count()).toBe(0);
    expect(await page.locator('[href^="javascript:"]').count()).toBe(0);
    expect(await section.getByRole("link").count()).toBe(0);
  });
});
