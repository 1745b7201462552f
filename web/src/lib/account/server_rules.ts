// The self-hosted screens' small rules: which authenticator address may be a
// link, the secret shown beside it, the set-up password's length, whether
// passkeys are offered, the device question and the local-time texts.
import { local_date_text, date_time_text } from "../local_time.ts";

export const SETUP_PASSWORD_MIN = 12;
export const SHORT_SETUP_PASSWORD_TEXT = "密码至少 12 个字符";
export const NO_TOTP_TEXT = "未返回验证器设置";
export const SIGN_IN_AGAIN_TEXT = "请重新登录";
export const DEVICE_CONNECTED_TEXT = "设备已连接";
export const CLOUD_LINK_FAILED_TEXT = "已登录；服务器尚未关联，可在同步设置中重试";
export const DEVICE_NAME_MAX = 80;
export const PASSKEY_FALLBACK_NAME = "通行密钥";

/**
 * The authenticator address when it is an "otpauth:" URI, else empty: the
 * address comes from the server and becomes a link's target, so no other
 * scheme (javascript:, data:, http:) may ever reach the href.
 */
export function otpauth_link(uri: unknown): string {
  if (typeof uri !== "string") return "";
  let parsed: URL;
  try {
    parsed = new URL(uri);
  } catch {
    return "";
  }
  return parsed.protocol === "otpauth:" ? uri : "";
}

/** The `secret` parameter of an authenticator address, or empty. */
export function totp_secret(uri: string): string {
  const link = otpauth_link(uri);
  if (!link) return "";
  const query = link.indexOf("?");
  return query < 0 ? "" : (new URLSearchParams(link.slice(query + 1)).get("secret") ?? "");
}

/** Passkeys are offered only when the server allows them and the page is in a secure context. */
export function passkeys_offered(answer: unknown, secure_context: boolean): boolean {
  const allowed = typeof answer === "object" && answer !== null && (answer as { passkeys?: unknown }).passkeys === true;
  return allowed && secure_context;
}

export function device_question(code: string): string {
  return "允许设备 " + code + " 同步此服务器？";
}

export function revoke_key_question(name: string): string {
  return "撤销「" + name + "」的同步权限？";
}

/** A time the server gave, on the local clock; empty or unreadable texts stay as they are. */
export function local_time(value: unknown): string {
  if (typeof value !== "string" && typeof value !== "number") return "";
  return date_time_text(value);
}

export function key_last_used(value: unknown): string {
  return value === null || value === undefined || value === "" ? "尚未使用" : "最近同步 " + local_time(value);
}

/** A new passkey's name: today's date. */
export function new_passkey_name(now: Date = new Date()): string {
  return local_date_text(now);
}
