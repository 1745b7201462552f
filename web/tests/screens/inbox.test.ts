// The inbox with thousands of pending captures draws a screenful of them;
// the card's footer says why its confirm waits.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import Inbox from "../../src/screens/Inbox.svelte";
import InboxCard from "../../src/screens/InboxCard.svelte";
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

describe("inbox card footer", () => {
  it("says beside the disabled confirm what is missing and that 标记待整理 lets it save", () => {
    const root = test_root();
    root.core.state = "ready";
    const capture = { id: "c1", rawText: "注册了 Kumo 论坛", inputType: "text", timestamp: "2026-12-01T00:00:00.000Z", status: "PENDING" };
    const content = {
      entitiesToCreate: [{ ref: "n1", name: "Kumo 论坛", type: "Website Account", status: "ACTIVE", attributes: {}, notes: "", evidence: "Kumo 论坛" }],
      entitiesToUpdate: [],
      relationsToCreate: [],
      eventsToCreate: [],
      uncertainty: [],
    };
    const record = { id: "p1", captureId: "c1", status: "PENDING", content, provider: "m", createdAt: "", entityIds: [] };
    root.core.snapshot = snapshot({ captures: [capture], proposals: [record] } as never);
    const page = show(root, InboxCard, { record, capture });
    const confirm = [...page.querySelectorAll<HTMLButtonElement>(".card-footer button")].find((button) => button.textContent?.trim() === "确认保存")!;
    const reason = page.querySelector(`#${confirm.getAttribute("aria-describedby")}`);
    expect([confirm.disabled, reason?.textContent]).toEqual([true, "先补充 注册 / 登录方式，或标记待整理后保存"]);
    [...page.querySelectorAll("button")].find((button) => button.textContent === "标记待整理")!.click();
    flushSync();
    expect([confirm.disabled, page.querySelector("#confirm-reason")]).toEqual([false, null]);
  });
});
