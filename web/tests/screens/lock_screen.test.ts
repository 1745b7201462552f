// The lock screen's forms: the page checks them itself, the field the user
// types first has the focus, and the access form says where a token comes from.
import { describe, expect, it, vi } from "vitest";
import type { AppState } from "../../src/lib/ui/page_core.svelte.ts";
import LockScreen from "../../src/screens/LockScreen.svelte";
import { show, test_root } from "./screen.ts";

function lock_screen(state: AppState) {
  const root = test_root();
  root.core.state = state;
  return { root, page: show(root, LockScreen) };
}

describe("lock screen forms", () => {
  it.each([
    ["create", "主密码"],
    ["unlock", "主密码"],
    ["access", "访问口令"],
  ] as const)("in state %s the form checks itself and %s has the focus", (state, label) => {
    const { page } = lock_screen(state);
    expect(page.querySelector("form")!.noValidate).toBe(true);
    const focused = document.activeElement as HTMLInputElement;
    expect(focused?.tagName).toBe("INPUT");
    expect(focused.closest("label")?.querySelector("span")?.textContent).toBe(label);
  });

  it("hands an 8-character master password to the page's own check, which answers in the page's words", async () => {
    const { root, page } = lock_screen("create");
    const create = vi.spyOn(root.session, "create_or_unlock");
    root.session.password = "12345678";
    root.session.password_again = "12345678";
    page.querySelector("form")!.requestSubmit();
    expect(create).toHaveBeenCalledTimes(1);
    await create.mock.results[0]?.value;
    expect(root.core.error).toBe("主密码至少 12 个字符");
  });

  it.each(["create", "unlock"] as const)("in state %s keeps a refused password selected in its focused field", async (state) => {
    const { root, page } = lock_screen(state);
    const opening = vi.spyOn(root.session, "create_or_unlock").mockImplementation(async () => {
      root.core.error = "认证失败：密码错误或数据被篡改";
    });
    const field = page.querySelector<HTMLInputElement>('input[name="password"]')!;
    field.value = "wrong password!";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    page.querySelector<HTMLButtonElement>('button[type="submit"]')!.focus();
    page.querySelector("form")!.requestSubmit();
    await opening.mock.results[0]?.value;
    await Promise.resolve();
    expect(document.activeElement).toBe(field);
    expect([field.value, field.selectionStart, field.selectionEnd]).toEqual(["wrong password!", 0, 15]);
  });

  it("explains under the access form that each start prints a new link file", () => {
    const { page } = lock_screen("access");
    const help = [...page.querySelectorAll(".access-help")].map((line) => line.textContent).join("");
    expect(help).toContain("程序每次启动都会打印一个新的链接文件");
    expect(help).toContain("请从这个文件重新打开本页");
    expect(help).toContain("桌面窗口本身不需要它");
  });

  it.each([
    ["the local web refuses an old tab's token", { is_local_web: true, has_backend: true }, "访问口令无效", true],
    ["the local web refuses the password", { is_local_web: true, has_backend: true }, "认证失败：密码错误或数据被篡改", false],
    ["the self-hosted server's session ended", { is_local_web: true, is_selfhost: true, has_backend: true }, "登录已过期，请重新登录", false],
  ] as const)("unlocking when %s, only an old tab's refusal is followed by the link file's explanation", async (_, modes, refusal, explained) => {
    const root = test_root({ modes, data: { unlock_and_load: () => Promise.reject(new Error(refusal)) } });
    root.core.state = "unlock";
    const page = show(root, LockScreen);
    root.session.password = "the right master password";
    page.querySelector("form")!.requestSubmit();
    await vi.waitFor(() => expect(page.querySelector('[role="alert"]')?.textContent).toContain(refusal));
    const help = [...page.querySelectorAll(".access-help")].map((line) => line.textContent);
    expect(help).toEqual(explained ? ["程序每次启动都会打印一个新的链接文件，访问口令随之更换。请从这个文件重新打开本页，之前打开的标签页不能再用。"] : []);
  });
});
