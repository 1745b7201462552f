// Home: the capture box is where the user types first.
import { describe, expect, it } from "vitest";
import Home from "../../src/screens/Home.svelte";
import { show, test_root } from "./screen.ts";

describe("home", () => {
  it("puts the focus in the capture box", () => {
    const root = test_root();
    root.core.state = "ready";
    show(root, Home, { open_editor: () => {} });
    expect((document.activeElement as HTMLElement | null)?.id).toBe("capture");
  });
});
