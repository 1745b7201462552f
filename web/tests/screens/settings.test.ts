// The settings page's texts that depend on the system the page runs on, and
// its auto-lock choices, which are the ones the back end accepts: both sides
// check their list against the shared table in tests/data.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";
import CloudAccount from "../../src/screens/CloudAccount.svelte";
import Settings from "../../src/screens/Settings.svelte";
import { show, test_root } from "./screen.ts";

describe("settings shortcut list", () => {
  it.each([
    [false, ["Ctrl / ⌘ Shift Space", "Ctrl / ⌘ Alt V", "Ctrl / ⌘ Alt R", "Ctrl / ⌘ Enter", "Esc"]],
    [true, ["Ctrl Shift Space", "Ctrl Alt V", "Ctrl Alt R", "Ctrl Enter", "Esc"]],
  ])("on Linux %s names the keys the keyboard has", (is_linux, keys) => {
    const root = test_root({ modes: { is_linux } });
    root.core.state = "ready";
    const page = show(root, Settings);
    expect([...page.querySelectorAll(".shortcut-list kbd")].map((key) => key.textContent)).toEqual(keys);
  });
});

const IDLE_LOCK_CHOICES = JSON.parse(
  readFileSync(resolve(process.cwd(), "../tests/data/idle_lock_choices.json"), "utf8"),
) as { minutes: number; label: string }[];

describe("settings auto-lock choices", () => {
  it("offers the minutes of the shared table, under its labels, in its order", () => {
    const root = test_root({ modes: { has_backend: true } });
    root.core.state = "ready";
    const page = show(root, Settings);
    const options = [...page.querySelectorAll<HTMLOptionElement>('select[aria-label="自动锁定"] option')];
    expect(IDLE_LOCK_CHOICES.length).toBeGreaterThan(1);
    expect(options.map((option) => ({ minutes: Number(option.value), label: option.textContent }))).toEqual(IDLE_LOCK_CHOICES);
  });
});

describe("settings cloud account section", () => {
  it("opens without a word about a cloud that could not be reached; 登录 says it", async () => {
    const unreachable = () => Promise.reject(new Error("云连接中断；重试相同请求不会重复扣费"));
    const root = test_root({
      modes: { is_window: true, has_backend: true },
      data: { read_cloud_status: async () => ({ connected: false }), cloud_request: unreachable, start_cloud_sign_in: unreachable },
    });
    root.core.state = "ready";
    const page = show(root, CloudAccount);
    const section = page.querySelector("#cloud-account")!;
    await vi.waitFor(() => expect(section.querySelector<HTMLButtonElement>("button")?.disabled).toBe(false));
    expect(section.textContent).not.toContain("云连接中断");
    [...section.querySelectorAll("button")].find((button) => button.textContent === "登录")!.click();
    await vi.waitFor(() => expect(section.textContent).toContain("云连接中断；重试相同请求不会重复扣费"));
  });
});
