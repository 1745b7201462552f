// The inbox with thousands of pending captures draws a screenful of them,
// each of its "重新理解" buttons asks the model, and the card's footer says
// why its confirm waits.
import { flushSync } from "svelte";
import { describe, expect, it, vi } from "vitest";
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

// Every "重新理解" asks the model, even for a capture the rules book alone:
// they would only give the same answer again. A failure is shown and the
// card (or the list) stays as it was.
describe("重新理解", () => {
  const LUNCH = "午餐 22.5";
  const capture = { id: "c1", rawText: LUNCH, inputType: "text", timestamp: "2026-12-02T10:00:00.000Z", status: "PENDING" };
  const old_site = { id: "e1", name: "旧网站", category: "Generic", status: "ACTIVE", privacy: "PRIVATE", tags: [], fields: [], createdAt: "", updatedAt: "" };
  // A pending proposal that removes 旧网站, staged at revision 1: stale at revision 2.
  const record = {
    id: "p1",
    captureId: "c1",
    status: "PENDING",
    baseRevision: 1,
    content: {
      entitiesToCreate: [],
      entitiesToUpdate: [],
      relationsToCreate: [],
      eventsToCreate: [],
      uncertainty: [],
      entitiesToDelete: [{ id: "e1", evidence: LUNCH }],
    },
    provider: "rules",
    createdAt: "",
    entityIds: [],
  };

  it.each([
    ["the stale line's", true, ".stale-warning"],
    ["the card footer's", true, ".card-footer"],
    ["the inbox list's", false, ".capture-item"],
  ])("%s button asks the model and shows its failure", async (_, card_open, place) => {
    const vault = snapshot({ revision: 2, entities: [old_site as never], captures: [capture as never], proposals: [record as never] });
    const parseCapture = vi.fn(async () => {
      throw new Error("模型返回 HTTP 500，原文已保留");
    });
    const root = test_root({ ai: { parseCapture }, data: { load_vault: async () => vault } });
    root.core.state = "ready";
    root.core.snapshot = vault;
    root.navigation.current_page = "inbox";
    root.navigation.selected_proposal = card_open ? "p1" : null;
    const page = show(root, Inbox);
    const button = [...page.querySelectorAll(`${place} button`)].find((item) => item.textContent?.trim() === "重新理解");
    (button as HTMLButtonElement).click();
    await vi.waitFor(() => expect(root.core.busy).toBe(false));
    expect(parseCapture).toHaveBeenCalledWith(LUNCH, vault, expect.any(String));
    expect(root.core.error).toBe("模型返回 HTTP 500。 原文已保留在待确认区。");
    expect(root.navigation.selected_proposal).toBe(card_open ? "p1" : null);
    flushSync();
    expect(page.querySelector("h1")?.textContent).toBe(card_open ? "变更预览" : "待确认");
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
    // A change to save: the way out is not offered on the card.
    expect([...page.querySelectorAll(".card-footer button")].map((item) => item.textContent?.trim())).toEqual(["重新理解", "稍后确认", "确认保存"]);
    [...page.querySelectorAll("button")].find((button) => button.textContent === "标记待整理")!.click();
    flushSync();
    expect([confirm.disabled, page.querySelector("#confirm-reason")]).toEqual([false, null]);
  });

  it("says beside the disabled confirm of a proposal already in the vault that nothing is to save, and takes it out of the inbox", async () => {
    const capture = { id: "c1", rawText: "明天提醒我交电费", inputType: "text", timestamp: "2026-12-17T00:00:00.000Z", status: "PENDING" };
    const bill = { id: "e1", name: "电费", category: "Generic", status: "ACTIVE", privacy: "PRIVATE", tags: [], fields: [], createdAt: "", updatedAt: "" };
    const reminder = { id: "v1", entityId: "e1", type: "REMINDER", dueAt: "2026-12-18", duePrecision: "day", policy: "REVIEW", status: "UPCOMING" };
    const content = {
      entitiesToCreate: [],
      entitiesToUpdate: [],
      relationsToCreate: [],
      eventsToCreate: [{ entityRef: "e1", type: "REMINDER", dueAt: "2026-12-18", precision: "day", policy: "REVIEW", note: "", evidence: "明天提醒我交电费" }],
      uncertainty: [],
    };
    const record = { id: "p1", captureId: "c1", status: "PENDING", content, provider: "m", createdAt: "", entityIds: [] };
    const dismiss_pending_capture = vi.fn(async () => snapshot());
    const root = test_root({ data: { dismiss_pending_capture } });
    root.core.state = "ready";
    root.core.snapshot = snapshot({ entities: [bill], events: [reminder], captures: [capture], proposals: [record] } as never);
    root.navigation.selected_proposal = "p1";
    const page = show(root, InboxCard, { record, capture });
    const footer = page.querySelector(".card-footer")!;
    const button = (text: string) => [...footer.querySelectorAll<HTMLButtonElement>("button")].find((item) => item.textContent?.trim() === text);
    expect(footer.querySelector(".muted")?.textContent).toBe("0 项变更");
    const reason = page.querySelector(`#${button("确认保存")!.getAttribute("aria-describedby")}`);
    expect([button("确认保存")!.disabled, reason?.textContent]).toEqual([true, "没有需要保存的变更，可移出待确认"]);
    button("移出待确认")!.click();
    await vi.waitFor(() => expect(root.core.notice).toBe("已移出待确认"));
    expect(dismiss_pending_capture).toHaveBeenCalledWith("c1");
    expect(root.navigation.selected_proposal).toBe(null);
  });
});
