// 关系图 where the browser gives no WebGL context: the page shows its own
// Chinese line alone, and the library's English text goes to the console.
import { describe, expect, it, vi } from "vitest";
import RelationGraph from "../../src/screens/RelationGraph.svelte";
import { show, snapshot, test_root } from "./screen.ts";

const NO_WEBGL = "THREE.WebGLRenderer: Error creating WebGL context.";

vi.mock("3d-force-graph", () => ({
  default: class {
    constructor() {
      throw new Error(NO_WEBGL);
    }
  },
}));
vi.mock("three", () => ({}));

describe("the relation graph without WebGL", () => {
  it("says 请启用硬件加速 in the page's words and leaves the library's text to the console", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = show(test_root(), RelationGraph as never, { snapshot: snapshot(), open: () => {} });
    await vi.waitFor(() => expect(page.querySelector(".graph-state.error")?.textContent).toBe("无法显示三维图，请启用硬件加速"));
    expect(page.textContent).not.toContain("WebGL");
    expect(logged.mock.calls.some((call) => call.some((part) => part instanceof Error && part.message === NO_WEBGL))).toBe(true);
  });
});
