// 取消此项 on the review card can be taken back: the cancelled change stays
// listed with 恢复此项 until the card is confirmed or closed.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import InboxCard from "../../src/screens/InboxCard.svelte";
import { show, snapshot, test_root } from "./screen.ts";

const RAW = "注册了 Kumo 论坛，下周续费";

function card() {
  const capture = { id: "c1", rawText: RAW, inputType: "text", timestamp: "2026-12-01T00:00:00.000Z", status: "PENDING" };
  const content = {
    entitiesToCreate: [{ ref: "n1", name: "Kumo 论坛", type: "Generic", status: "ACTIVE", attributes: {}, notes: "", evidence: "Kumo 论坛" }],
    entitiesToUpdate: [],
    relationsToCreate: [],
    eventsToCreate: [{ entityRef: "n1", type: "RENEWAL", dueAt: "2026-12-08", precision: "day", policy: "MANUAL", note: "", evidence: "下周续费" }],
    uncertainty: [],
  };
  const record = { id: "p1", captureId: "c1", status: "PENDING", content, provider: "m", createdAt: "", entityIds: [] };
  const root = test_root();
  root.core.state = "ready";
  root.core.snapshot = snapshot({ captures: [capture], proposals: [record] } as never);
  const page = show(root, InboxCard, { record, capture });
  const click = (label: string) => {
    page.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!.click();
    flushSync();
  };
  const shown = () => ({
    changes: [...page.querySelectorAll(".diff-card:not(.diff-cancelled)")].map((item) => item.getAttribute("aria-label")),
    cancelled: [...page.querySelectorAll(".diff-cancelled")].map((item) => item.getAttribute("aria-label")),
    count: page.querySelector(".card-footer .muted")?.textContent,
  });
  return { page, click, shown };
}

describe("取消此项 and 恢复此项", () => {
  it("offers each cancelled change back, and puts it back as it was", () => {
    const { click, shown } = card();
    expect(shown()).toEqual({ changes: ["＋ 新增记忆：Kumo 论坛", "＋ 新增生命周期：Kumo 论坛"], cancelled: [], count: "2 项变更" });
    click("取消Kumo 论坛的＋ 新增变更");
    // The memory's cancel takes its event along; both come back with it.
    expect(shown()).toEqual({ changes: [], cancelled: ["已取消＋ 新增记忆：Kumo 论坛"], count: "0 项变更" });
    click("恢复Kumo 论坛的＋ 新增变更");
    expect(shown()).toEqual({ changes: ["＋ 新增记忆：Kumo 论坛", "＋ 新增生命周期：Kumo 论坛"], cancelled: [], count: "2 项变更" });
  });

  it("lists several cancels, each restored on its own", () => {
    const { page, click, shown } = card();
    const cancels = () => [...page.querySelectorAll<HTMLButtonElement>(".diff-card:not(.diff-cancelled) button")];
    cancels()[1]!.click();
    flushSync();
    expect(shown().cancelled).toEqual(["已取消＋ 新增生命周期：Kumo 论坛"]);
    click("取消Kumo 论坛的＋ 新增变更");
    expect(shown().cancelled).toEqual(["已取消＋ 新增生命周期：Kumo 论坛", "已取消＋ 新增记忆：Kumo 论坛"]);
    // The memory comes back alone: its event was cancelled on its own before.
    page.querySelectorAll<HTMLButtonElement>(".diff-cancelled button")[1]!.click();
    flushSync();
    expect(shown()).toEqual({ changes: ["＋ 新增记忆：Kumo 论坛"], cancelled: ["已取消＋ 新增生命周期：Kumo 论坛"], count: "1 项变更" });
  });
});
