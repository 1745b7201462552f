// The review card beside what the rules read: a model's proposal that books
// nothing is offered the rules' booking and books it only when taken; a
// booking-only proposal names the clauses nobody read.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import { parse_money_sentence } from "../../src/lib/bookkeeping";
import InboxCard from "../../src/screens/InboxCard.svelte";
import { show, snapshot, test_root } from "./screen.ts";

const TEXT = "午餐 30，明天提醒我交电费";
const capture = { id: "c1", rawText: TEXT, inputType: "text", timestamp: "2026-12-17T12:00:00.000Z", status: "PENDING" };
const reminder = {
  entitiesToCreate: [{ ref: "bill", name: "电费", type: "Generic", status: "ACTIVE", attributes: {}, notes: "", evidence: "交电费" }],
  entitiesToUpdate: [],
  relationsToCreate: [],
  eventsToCreate: [{ entityRef: "bill", type: "REMINDER", dueAt: "2026-12-18", precision: "day", policy: "REVIEW", note: "", evidence: TEXT }],
  uncertainty: [],
};

function card(content: object, provider = "fake-model:1b"): HTMLElement {
  const root = test_root();
  root.core.state = "ready";
  const record = { id: "p1", captureId: "c1", status: "PENDING", content, provider, createdAt: "", entityIds: [] };
  root.core.snapshot = snapshot({ captures: [capture], proposals: [record] } as never);
  return show(root, InboxCard, { record, capture });
}

const offer_button = (page: HTMLElement) => [...page.querySelectorAll("button")].find((button) => button.textContent === "加入记账");
const texts = (page: HTMLElement, selector: string) => [...page.querySelectorAll(selector)].map((item) => item.textContent?.trim());

describe("the rules' booking offered on the review card", () => {
  it.each([
    ["without a finance list", reminder],
    ["with an empty finance list", { ...reminder, financeActions: [] }],
  ])("offers the lunch to a model's reminder %s and shows it in the editor only once taken", (_name, content) => {
    const page = card(content);
    expect(texts(page, ".rule-offer span")).toEqual(["规则还读出 1 笔记账：支出 CNY 30.00"]);
    expect(page.querySelectorAll(".finance-entry")).toHaveLength(0);
    expect(texts(page, ".card-footer .muted")).toEqual(["2 项变更"]);

    offer_button(page)!.click();
    flushSync();
    expect(page.querySelectorAll(".finance-entry")).toHaveLength(1);
    expect(page.querySelector<HTMLInputElement>(".finance-entry input[inputmode=decimal]")?.value).toBe("30.00");
    expect([offer_button(page), page.querySelector(".unread-clause")]).toEqual([undefined, null]);
    expect(texts(page, ".card-footer .muted")).toEqual(["3 项变更"]);
  });

  it("offers nothing on the ledger page's own proposal", () => {
    const page = card({ ...reminder, eventsToCreate: [], entitiesToCreate: [] }, "本地账本");
    expect([offer_button(page), page.querySelector(".rule-offer")]).toEqual([undefined, null]);
  });

  it("names the reminder the rules skipped when the proposal only books", () => {
    const rules = parse_money_sentence(TEXT, snapshot() as never, "2026-12-17")!;
    const page = card(rules, "fake-model:1b");
    expect(texts(page, ".unread-clause")).toEqual(["未整理：「明天提醒我交电费」需要模型读取；确认只保存上面的记账。"]);
    expect(page.querySelector(".rule-offer")).toBeNull();
  });
});
