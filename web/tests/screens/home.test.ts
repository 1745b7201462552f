// Home: the capture box is where the user types first.
import { describe, expect, it } from "vitest";
import Home from "../../src/screens/Home.svelte";
import { fake_root, show } from "./screen.ts";

function home_root() {
  return fake_root({
    month: "2026-12",
    capture_text: "",
    capture_input_type: "text",
    recording: false,
    voice_busy: false,
    voice_status: { supported: false, ready: false, model: "", prerequisite: null },
    voice_label: "",
    seconds: 0,
    level: 0,
    home_input: null,
    quick_input: null,
  });
}

describe("home", () => {
  it("puts the focus in the capture box", () => {
    show(Home, { root: home_root() as never, open_editor: () => {} });
    expect((document.activeElement as HTMLElement | null)?.id).toBe("capture");
  });
});
