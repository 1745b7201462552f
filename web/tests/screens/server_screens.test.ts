// The self-hosted screens drawn: the lock screen's "access" state holds the
// server's sign-in (not the access-token form), the locked vault offers
// "导入服务器同步副本", and the security section shows a server's names,
// user agents and messages as text, its authenticator address as a link only
// when it is an otpauth: URI, and holds 复制密钥 while the new key's list is read.
import { flushSync } from "svelte";
import { describe, expect, it, vi } from "vitest";
import type { DataLayer } from "../../src/lib/data/data_layer.ts";
import LockScreen from "../../src/screens/LockScreen.svelte";
import ServerSecurity from "../../src/screens/ServerSecurity.svelte";
import { show, test_root } from "./screen.ts";

const HOSTILE = "<img src=x onerror=alert(1)>";
const SELFHOST = { is_local_web: true, is_selfhost: true, has_backend: true };

function root_with(data: Partial<DataLayer>) {
  return test_root({ modes: SELFHOST, data: { passkeys_possible: () => true, page_user_code: () => null, server_origin: () => "http://localhost:4000", ...data } });
}

describe("self-hosted lock screen", () => {
  it("shows the server's sign-in in state access, with passkeys when offered", async () => {
    const root = root_with({ server_request: async () => ({ required: false, passkeys: true }) });
    root.core.state = "access";
    const page = show(root, LockScreen);
    await vi.waitFor(() => expect(page.textContent).toContain("使用通行密钥"));
    expect(page.textContent).not.toContain("访问口令");
    expect([...page.querySelectorAll("label span")].map((span) => span.textContent)).toEqual(["邮箱", "密码"]);
  });

  it("offers the server's sync copy on the unlock screen", () => {
    const root = root_with({});
    root.core.state = "unlock";
    const page = show(root, LockScreen);
    expect([...page.querySelectorAll("button")].map((button) => button.textContent?.trim())).toContain("导入服务器同步副本");
  });
});

describe("security section", () => {
  it("draws hostile texts as text and no link for a javascript: address", async () => {
    const root = root_with({
      server_session: async () => ({ user: { twoFactorEnabled: false }, session: {} }),
      server_list_passkeys: async () => [{ id: "p1", name: HOSTILE }],
      server_list_sessions: async () => [{ token: "t", created_at: "2026-12-01T10:00:00.000Z", user_agent: HOSTILE, ip_address: "javascript:alert(1)" }],
      server_request: async (path: string, body?: unknown) => {
        if (path === "/api/security/environment") return { enabled: false, passkeys: true };
        if (path === "/api/security/sync-keys" && body === undefined) return { keys: [{ id: "k", name: HOSTILE, lastUsed: null }], linked: false };
        throw new Error(HOSTILE);
      },
      server_enable_two_factor: async () => ({ totp_uri: "javascript:alert(1)", backup_codes: [] }),
    });
    const page = show(root, ServerSecurity);
    await vi.waitFor(() => expect(page.textContent).toContain("登录会话"));
    expect(page.textContent?.split(HOSTILE).length).toBe(4);
    const link = [...page.querySelectorAll("button")].find((button) => button.textContent === "关联当前官网账户")!;
    link.click();
    await vi.waitFor(() => expect(page.querySelector("[role=alert]")?.textContent).toBe(HOSTILE));
    const enable = [...page.querySelectorAll("button")].find((button) => button.textContent === "开启两步验证")!;
    enable.click();
    await vi.waitFor(() => expect(page.querySelector("[role=alert]")?.textContent).toBe("未返回验证器设置"));
    flushSync();
    expect(page.querySelectorAll("img").length).toBe(0);
    expect(page.querySelectorAll("a").length).toBe(0);
  });
  it("holds 复制密钥 while the new key's list is still being read, then copies the key", async () => {
    let listed: () => void = () => {};
    let reads = 0;
    const copied: string[] = [];
    const root = root_with({
      server_session: async () => ({ user: { twoFactorEnabled: false }, session: {} }),
      server_list_passkeys: async () => [],
      server_list_sessions: async () => [],
      server_request: async (path: string, body?: unknown) => {
        if (path === "/api/security/environment") return { enabled: false, passkeys: true };
        if (path === "/api/security/sync-keys" && body !== undefined) return { token: "the-new-key" };
        if (path === "/api/security/sync-keys") {
          reads += 1;
          if (reads > 1) await new Promise<void>((resolve) => (listed = resolve));
          return { keys: [], linked: false };
        }
        throw new Error(path);
      },
      copy_text: async (text: string) => void copied.push(text),
    });
    const page = show(root, ServerSecurity);
    await vi.waitFor(() => expect(page.textContent).toContain("登录会话"));
    const button = (name: string) => [...page.querySelectorAll("button")].find((b) => b.textContent === name)!;
    button("生成密钥").click();
    await vi.waitFor(() => expect(page.textContent).toContain("复制密钥"));
    expect(button("复制密钥").disabled).toBe(true);
    listed();
    await vi.waitFor(() => expect(button("复制密钥").disabled).toBe(false));
    button("复制密钥").click();
    await vi.waitFor(() => expect(page.textContent).toContain("已复制"));
    expect(copied).toEqual(["the-new-key"]);
  });
});
