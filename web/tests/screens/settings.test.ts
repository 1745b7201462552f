// The settings page's texts that depend on the system the page runs on.
import { describe, expect, it } from "vitest";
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
