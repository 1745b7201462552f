// The lock screen's forms: the page checks them itself, the field the user
// types first has the focus, and the access form says where a token comes from.
import { describe, expect, it, vi } from "vitest";
import LockScreen from "../../src/screens/LockScreen.svelte";
import { show } from "./screen.ts";

function lock_root(state: string, extra: Record<string, unknown> = {}) {
  return {
    state,
    busy: false,
    error: "",
    password: "",
    password_again: "",
    access_text: "",
    device_unlock_on: false,
    remember_device: false,
    restore_request: null,
    cloud_user_code: "",
    cloud_note: "",
    create_or_unlock: vi.fn(),
    submit_access: vi.fn(),
    ...extra,
  };
}

describe("lock screen forms", () => {
  it.each([
    ["create", "主密码"],
    ["unlock", "主密码"],
    ["access", "访问口令"],
  ])("in state %s the form checks itself and %s has the focus", (state, label) => {
    const page = show(LockScreen, { root: lock_root(state) as never });
    const form = page.querySelector("form")!;
    expect(form.noValidate).toBe(true);
    const focused = document.activeElement as HTMLInputElement;
    expect(focused?.tagName).toBe("INPUT");
    expect(focused.closest("label")?.querySelector("span")?.textContent).toBe(label);
  });

  it("hands an 8-character master password to the page's own check instead of stopping at the browser's", () => {
    const root = lock_root("create", { password: "12345678", password_again: "12345678" });
    const page = show(LockScreen, { root: root as never });
    page.querySelector("form")!.requestSubmit();
    expect(root.create_or_unlock).toHaveBeenCalledTimes(1);
  });

  it("explains under the access form that each start prints a new link file", () => {
    const page = show(LockScreen, { root: lock_root("access") as never });
    const help = [...page.querySelectorAll(".access-help")].map((line) => line.textContent).join("");
    expect(help).toContain("程序每次启动都会打印一个新的链接文件");
    expect(help).toContain("请从这个文件重新打开本页");
    expect(help).toContain("桌面窗口本身不需要它");
  });
});
