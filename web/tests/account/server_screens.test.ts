// The self-hosted screens on fake ports: the set-up password refused before
// anything is sent, the second factor (and the password cleared for it),
// passkeys only when offered; the security section's device approval from
// the address, the new sync key shown once, the two-factor set-up with only
// an otpauth: link, removals that ask first, and "请重新登录" without a
// session.
import { describe, expect, it } from "vitest";
import { ServerSecurity } from "../../src/lib/account/server_security.svelte.ts";
import { ServerSignIn } from "../../src/lib/account/server_sign_in.svelte.ts";
import { fake_ports, type Answers } from "../ui/fakes.ts";

const SELFHOST = { is_window: false, is_local_web: true, is_selfhost: true, has_backend: true, is_windows: false, is_android: false, is_linux: false };

function sign_in(answers: Answers) {
  const fake = fake_ports({ passkeys_possible: () => true, ...answers }, SELFHOST);
  let authenticated = 0;
  const form = new ServerSignIn({ data: fake.ports.data, authenticated: async () => void (authenticated += 1) });
  return { form, ...fake, authenticated: () => authenticated };
}

describe("sign-in screen", () => {
  it.each([
    [{ required: true, passkeys: true }, "setup", true],
    [{ required: false, passkeys: false }, "password", false],
    [{ required: false }, "password", false],
  ])("the set-up answer %j opens %s (passkeys %s)", async (answer, step, passkeys) => {
    const { form } = sign_in({ server_request: async () => answer });
    await form.open();
    expect(form.step).toBe(step);
    expect(form.passkeys).toBe(passkeys);
  });

  it("offers no passkey outside a secure context", async () => {
    const { form } = sign_in({ server_request: async () => ({ required: false, passkeys: true }), passkeys_possible: () => false });
    await form.open();
    expect(form.passkeys).toBe(false);
  });

  it("refuses a set-up password of 11 characters before sending anything", async () => {
    const { form, names } = sign_in({});
    form.step = "setup";
    form.password = "a".repeat(11);
    await form.submit_setup();
    expect(form.error).toBe("密码至少 12 个字符");
    expect(names()).toEqual([]);
  });

  it("sets up the first account and clears the token and password", async () => {
    const { form, calls, authenticated } = sign_in({ server_request: async () => ({ success: true }) });
    Object.assign(form, { step: "setup", email: "me@example.com", password: "a".repeat(12), setup_token: "token-1" });
    await form.submit_setup();
    expect(calls).toEqual([["server_request", ["/api/setup", { email: "me@example.com", password: "a".repeat(12), setupToken: "token-1" }]]]);
    expect([form.password, form.setup_token, authenticated()]).toEqual(["", "", 1]);
  });

  it("asks for the second factor, clearing the password, then verifies the TOTP or the backup code", async () => {
    const { form, calls, authenticated } = sign_in({
      server_sign_in_email: async () => ({ two_factor: true }),
      server_verify_totp: async () => Promise.reject(new Error("Invalid code")),
      server_verify_backup_code: async () => {},
    });
    Object.assign(form, { step: "password", email: "me@example.com", password: "secret password" });
    await form.submit_password();
    expect([form.step, form.password, authenticated()]).toEqual(["second-factor", "", 0]);
    form.code = "123456";
    await form.submit_second_factor();
    expect([form.error, authenticated()]).toEqual(["Invalid code", 0]);
    form.toggle_backup_code();
    form.code = " backup-1 ";
    await form.submit_second_factor();
    expect(calls.at(-1)).toEqual(["server_verify_backup_code", ["backup-1"]]);
    expect([form.code, authenticated()]).toEqual(["", 1]);
  });

  it("shows a refused sign-in's message and stays", async () => {
    const { form, authenticated } = sign_in({ server_sign_in_email: async () => Promise.reject(new Error("Invalid email or password")) });
    form.step = "password";
    await form.submit_password();
    expect([form.error, form.busy, authenticated()]).toEqual(["Invalid email or password", false, 0]);
  });

  it("signs in with a passkey only when offered", async () => {
    const { form, names, authenticated } = sign_in({ server_sign_in_passkey: async () => {} });
    await form.sign_in_with_passkey();
    expect(names()).toEqual([]);
    form.passkeys = true;
    await form.sign_in_with_passkey();
    expect(authenticated()).toBe(1);
  });
});

const SESSION = { user: { email: "me@example.com", twoFactorEnabled: false }, session: {} };

function security(answers: Answers, options: { code?: string | null; yes?: boolean } = {}) {
  const requests: [string, unknown][] = [];
  const questions: string[] = [];
  const fake = fake_ports(
    {
      page_user_code: () => options.code ?? null,
      passkeys_possible: () => true,
      server_origin: () => "http://localhost:4000",
      server_session: async () => SESSION,
      server_list_passkeys: async () => [],
      server_list_sessions: async () => [],
      server_request: async (path: string, body?: unknown) => {
        requests.push([path, body]);
        if (path === "/api/security/environment") return { enabled: true, passkeys: true };
        if (path === "/api/security/sync-keys" && body === undefined) return { keys: [{ id: "k1", name: "laptop", lastUsed: null }], linked: false };
        if (path === "/api/security/sync-keys") return { token: "vsk_new" };
        return { success: true };
      },
      ...answers,
    },
    SELFHOST,
  );
  const section = new ServerSecurity({
    data: fake.ports.data,
    ask: async (question) => {
      questions.push(question);
      return options.yes ?? true;
    },
  });
  return { section, requests, questions, ...fake };
}

describe("security section", () => {
  it("reads the session, environment, passkeys, sessions and keys", async () => {
    const { section } = security({});
    await section.reload();
    expect([section.signed_in, section.environment_enabled, section.passkeys_offered, section.linked]).toEqual([true, true, true, false]);
    expect(section.keys).toEqual([{ id: "k1", name: "laptop", last_used: null }]);
  });

  it.each([
    ["no session", async () => null],
    ["a failed session read", async () => Promise.reject(new Error("boom"))],
  ])("with %s asks to sign in again", async (_, answer) => {
    const { section } = security({ server_session: answer });
    await section.reload();
    expect([section.signed_in, section.error]).toEqual([false, "请重新登录"]);
  });

  it("prefills the device code from the address; approving drops the query", async () => {
    const { section, requests, names } = security({ drop_page_query: () => {} }, { code: "AB 12/&" });
    expect([section.approving, section.device_code]).toEqual([true, "AB 12/&"]);
    await section.approve_device();
    expect(requests).toEqual([
      ["/api/auth/device?user_code=AB%2012%2F%26", undefined],
      ["/api/auth/device/approve", { userCode: "AB 12/&" }],
    ]);
    expect(names()).toContain("drop_page_query");
    expect([section.status, section.device_code, section.approving]).toEqual(["设备已连接", "", false]);
  });

  it("shows a new sync key once: copied, then gone after 完成", async () => {
    const copied: string[] = [];
    const { section, requests } = security({ copy_text: async (text: string) => void copied.push(text) });
    section.device_name = "  phone  ";
    await section.create_key();
    expect(requests).toContainEqual(["/api/security/sync-keys", { name: "phone" }]);
    expect(section.new_key).toBe("vsk_new");
    await section.copy_key();
    expect([copied, section.status]).toEqual([["vsk_new"], "已复制"]);
    section.finish_key();
    expect([section.new_key, section.status]).toEqual(["", ""]);
  });

  it.each([
    ["javascript:alert(1)"],
    ["https://evil.example/?secret=AB"],
    [""],
  ])("refuses a two-factor answer with the address %j", async (uri) => {
    const { section } = security({ server_enable_two_factor: async () => ({ totp_uri: uri, backup_codes: ["a"] }) });
    section.current_password = "pw";
    await section.enable_two_factor();
    expect([section.error, section.totp]).toEqual(["未返回验证器设置", null]);
  });

  it("sets up two-factor: the otpauth link, its secret, codes hidden after 已保存, then the first code", async () => {
    const verified: string[] = [];
    const { section } = security({
      server_enable_two_factor: async () => ({ totp_uri: "otpauth://totp/V:me?secret=JBSW&issuer=V", backup_codes: ["c1", "c2"] }),
      server_verify_totp: async (code: string) => void verified.push(code),
    });
    section.current_password = "pw";
    await section.enable_two_factor();
    expect(section.current_password).toBe("");
    expect(section.totp).toEqual({ link: "otpauth://totp/V:me?secret=JBSW&issuer=V", secret: "JBSW", backup_codes: ["c1", "c2"], codes_shown: true });
    section.codes_saved();
    expect(section.totp?.codes_shown).toBe(false);
    section.totp_code = "123456";
    await section.confirm_two_factor();
    expect([verified, section.totp]).toEqual([["123456"], null]);
  });

  it.each([
    ["unlinking", (s: ServerSecurity) => s.unlink_cloud(), "解除官网账户关联，并撤销由官网登录的同步设备？"],
    ["revoking a key", (s: ServerSecurity) => s.revoke_key({ id: "k1", name: "laptop", last_used: null }), "撤销「laptop」的同步权限？"],
    ["deleting a passkey", (s: ServerSecurity) => s.delete_passkey({ id: "p1", name: "" }), "删除这把通行密钥？"],
    ["turning two-factor off", (s: ServerSecurity) => s.disable_two_factor(), "关闭两步验证？"],
  ])("%s asks first and, declined, sends nothing", async (_, act, question) => {
    const { section, questions, names } = security({}, { yes: false });
    await act(section);
    expect(questions).toEqual([question]);
    expect(names().filter((name) => name.startsWith("server_"))).toEqual([]);
  });

  it("revokes a key after the question, then reloads", async () => {
    const { section, requests } = security({});
    await section.revoke_key({ id: "k1", name: "laptop", last_used: null });
    expect(requests[0]).toEqual(["/api/security/sync-keys/revoke", { id: "k1" }]);
    expect(requests.map(([path]) => path)).toContain("/api/security/sync-keys");
  });

  it("signs a session out by its token and records the environment switch, each followed by a reload", async () => {
    const revoked: string[] = [];
    const { section, requests } = security({ server_revoke_session: async (token: string) => void revoked.push(token) });
    await section.revoke_session({ token: "t2", created_at: "", user_agent: "", ip_address: "" });
    await section.set_environment(false);
    expect(revoked).toEqual(["t2"]);
    expect(requests).toContainEqual(["/api/security/environment", { enabled: false }]);
    expect(requests.filter(([path, body]) => path === "/api/security/sync-keys" && body === undefined).length).toBe(2);
  });
});
