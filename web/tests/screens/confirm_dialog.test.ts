// The page's own confirmation: one open question at a time, answered by the
// dialog's buttons or by closing it.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { Confirmation } from "../../src/lib/ui/confirmation.svelte.ts";
import ConfirmDialog from "../../src/screens/ConfirmDialog.svelte";

const mounted: (() => void)[] = [];
afterEach(() => {
  for (const end of mounted.splice(0)) end();
  document.body.innerHTML = "";
});

function show(confirmation: Confirmation): HTMLElement {
  const target = document.createElement("div");
  document.body.append(target);
  const instance = mount(ConfirmDialog, { target, props: { confirmation } });
  mounted.push(() => void unmount(instance));
  flushSync();
  return target;
}

function asked(question = "开启自动解锁？", yes = "开启") {
  const confirmation = new Confirmation();
  const page = show(confirmation);
  const answer = confirmation.ask(question, yes);
  flushSync();
  const dialog = page.querySelector("dialog")!;
  return { confirmation, page, dialog, answer };
}

const button = (dialog: HTMLElement, label: string) =>
  [...dialog.querySelectorAll("button")].find((item) => item.textContent === label)!;

describe("confirmation dialog", () => {
  it("shows the question in a modal dialog with 取消 first and the agreeing label", () => {
    const { dialog } = asked("开启自动解锁？能登录当前系统账户的人都能打开记忆库。");
    expect(dialog.open).toBe(true);
    expect(dialog.textContent).toContain("开启自动解锁？能登录当前系统账户的人都能打开记忆库。");
    expect([...dialog.querySelectorAll("button")].map((item) => item.textContent)).toEqual(["取消", "开启"]);
  });

  it.each([
    ["the agreeing button", true, (dialog: HTMLDialogElement) => button(dialog, "开启").click()],
    ["取消", false, (dialog: HTMLDialogElement) => button(dialog, "取消").click()],
    ["Escape (the dialog's cancel)", false, (dialog: HTMLDialogElement) => dialog.dispatchEvent(new Event("cancel", { cancelable: true }))],
  ])("answers by %s and closes", async (_how, yes, choose) => {
    const { dialog, answer } = asked();
    choose(dialog);
    flushSync();
    await expect(answer).resolves.toBe(yes);
    expect(dialog.open).toBe(false);
  });

  it("answers an open question no when another is asked, so no caller waits forever", async () => {
    const confirmation = new Confirmation();
    const first = confirmation.ask("第一个？");
    const second = confirmation.ask("第二个？");
    await expect(first).resolves.toBe(false);
    expect(confirmation.question).toBe("第二个？");
    confirmation.answer(true);
    await expect(second).resolves.toBe(true);
  });
});
