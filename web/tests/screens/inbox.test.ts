// The inbox with thousands of pending captures draws a screenful of them.
import { describe, expect, it } from "vitest";
import Inbox from "../../src/screens/Inbox.svelte";
import { show, snapshot, test_root } from "./screen.ts";

describe("inbox of a full vault", { timeout: 30_000 }, () => {
  it("draws only the captures near the screen, newest first, each with its proposal's state", () => {
    const captures = Array.from({ length: 5_000 }, (_, index) => ({
      id: `c-${index}`,
      rawText: `记录 ${index}`,
      inputType: "text",
      timestamp: new Date(Date.UTC(2026, 0, 1) + index * 60_000).toISOString(),
      status: "PENDING",
    }));
    const proposal = { id: "p-newest", captureId: "c-4999", status: "PENDING", content: {} as never, provider: "p", createdAt: "", entityIds: [] };
    const root = test_root();
    root.core.state = "ready";
    root.core.snapshot = snapshot({ captures, proposals: [proposal] });
    const page = show(root, Inbox);
    const rows = page.querySelectorAll(".capture-list > .capture-item");
    expect(rows.length).toBeGreaterThan(3);
    expect(rows.length).toBeLessThan(60);
    expect(rows[0]?.querySelector(".raw-text")?.textContent).toBe("记录 4999");
    expect(rows[0]?.querySelector(".pill")?.textContent).toBe("等待确认");
    expect(rows[1]?.querySelector(".pill")?.textContent).toBe("待整理");
  });
});
