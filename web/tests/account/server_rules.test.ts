// The self-hosted screens' rules: only an otpauth: address becomes the
// authenticator link, its secret, the passkey offer, the key and time texts.
import { describe, expect, it } from "vitest";
import {
  device_question,
  key_last_used,
  otpauth_link,
  passkeys_offered,
  revoke_key_question,
  totp_secret,
} from "../../src/lib/account/server_rules.ts";

const TOTP = "otpauth://totp/Varnello:me%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Varnello";

describe("the authenticator link", () => {
  it.each([
    [TOTP, TOTP],
    ["OTPAUTH://totp/x?secret=AB", "OTPAUTH://totp/x?secret=AB"],
    ["javascript:alert(1)", ""],
    ["  javascript:alert(1)//otpauth://totp/x", ""],
    ["data:text/html,<img src=x onerror=alert(1)>", ""],
    ["https://evil.example/otpauth://totp", ""],
    ["otpauth", ""],
    ["", ""],
    [undefined, ""],
    [42, ""],
  ])("%j links to %j", (uri, link) => {
    expect(otpauth_link(uri)).toBe(link);
  });

  it.each([
    [TOTP, "JBSWY3DPEHPK3PXP"],
    ["otpauth://totp/x?issuer=y", ""],
    ["otpauth://totp/x", ""],
    ["javascript:alert(1)?secret=AB", ""],
  ])("the secret of %j is %j", (uri, secret) => {
    expect(totp_secret(uri)).toBe(secret);
  });
});

describe("passkeys", () => {
  it.each([
    [{ passkeys: true }, true, true],
    [{ passkeys: true }, false, false],
    [{ passkeys: "yes" }, true, false],
    [{}, true, false],
    [null, true, false],
  ])("offered by %j in a secure context %s: %s", (answer, secure, offered) => {
    expect(passkeys_offered(answer, secure)).toBe(offered);
  });
});

describe("texts", () => {
  it("asks about a device by its code", () => {
    expect(device_question("AB-12")).toBe("允许设备 AB-12 同步此服务器？");
  });

  it("names the key in the revoke question", () => {
    expect(revoke_key_question("laptop")).toBe("撤销「laptop」的同步权限？");
  });

  it.each([null, undefined, ""])("a key last used %j is not used yet", (value) => {
    expect(key_last_used(value)).toBe("尚未使用");
  });

  it("a used key shows its last use in local time", () => {
    const at = new Date(2026, 11, 1, 10, 0, 0).toISOString();
    expect(key_last_used(at)).toBe("最近同步 2026/12/1 10:00:00");
  });
});
