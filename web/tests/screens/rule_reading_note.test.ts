// The review card beside what the rules read: a model's proposal that books
// nothing is offered the rules' booking and books it only when taken; a
// booking-only proposal names the clauses nobody read.
import { flushSync } from "svelte";
import { describe, expect, it, vi } from "vitest";
import { parse_money_sentence } from "../../src/lib/bookkeeping";
import InboxCard from "../../src/screens/InboxCard.svelte";
import { show, snapshot, test_root } from "./screen.ts";

const TEXT = "午餐 30，明天提醒我交电费";
const capture_of = (rawText: string) => ({ id: "c1", rawText, inputType: "text", timestamp: "2026-12-17T12:00:00.000Z", status: "PENDING" });
const reminder = {
  entitiesToCreate: [{ ref: "bill", name: "电费", type: "Generic", status: "ACTIVE", attributes: {}, notes: "", evidence: "交电费" }],
  entitiesToUpdate: [],
  relationsToCreate: [],
  eventsToCreate: [{ entityRef: "bill", type: "REMINDER", dueAt: "2026-12-18", precision: "day", policy: "REVIEW", note: "", evidence: TEXT }],
  uncertainty: [],
};

function card(content: object, provider = "fake-model:1b", confirm_pending_proposal = vi.fn(async () => snapshot()), raw_text = TEXT): HTMLElement {
  const capture = capture_of(raw_text);
  const root = test_root({ data: { confirm_pending_proposal } });
  root.core.state = "ready";
  const record = { id: "p1", captureId: "c1", status: "PENDING", content, provider, createdAt: "", entityIds: [] };
  root.core.snapshot = snapshot({ captures: [capture], proposals: [record] } as never);
  root.navigation.selected_proposal = "p1";
  return show(root, InboxCard, { record, capture });
}

const button = (page: HTMLElement, text: string) => [...page.querySelectorAll<HTMLButtonElement>("button")].find((item) => item.textContent?.trim() === text);

const offer_button = (page: HTMLElement) => [...page.querySelectorAll("button")].find((button) => button.textContent === "加入记账");
const texts = (page: HTMLElement, selector: string) => [...page.querySelectorAll(selector)].map((item) => item.textContent?.trim());

describe("the rules' booking offered on the review card", () => {
  it.each([
    ["without a finance list", reminder],
    ["with an empty finance list", { ...reminder, financeActions: [] }],
  ])("offers the lunch to a model's reminder %s and shows it in the editor only once taken", (_name, content) => {
    const page = card(content);
    expect(texts(page, ".rule-offer span")).toEqual(["规则还读出 1 笔记账：支出 CNY 30.00 · 2026-12-17", "模型读作 2026-12-18 的计划"]);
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

// What a confirmed card sent: its bookings as "kind amount asset date", and its events as "type dueAt".
type Sent = { financeActions?: { type: string; transaction?: { kind: string; occurredAt: string; legs: { money: { amount: string; asset: string } }[] } }[]; eventsToCreate: { type: string; dueAt: string }[] };
const sent_of = (content: Sent) => ({
  bookings: (content.financeActions ?? []).flatMap((action) =>
    action.type === "ledger.add" && action.transaction
      ? [`${action.transaction.kind} ${action.transaction.legs[1]?.money.amount} ${action.transaction.legs[1]?.money.asset} ${action.transaction.occurredAt}`]
      : [],
  ),
  events: content.eventsToCreate.map((event) => `${event.type} ${event.dueAt}`),
});

describe("确认保存 while the rules' booking is offered and not taken", () => {
  it.each([
    { answer: "加入记账并保存", bookings: ["SPEND 30.00 CNY 2026-12-17"] },
    { answer: "只保存上面的变更", bookings: [] },
  ])("asks first in the card; $answer saves the reminder with $bookings", async ({ answer, bookings }) => {
    const confirm = vi.fn(async (_id: string, _content: Sent) => snapshot());
    const page = card(reminder, "fake-model:1b", confirm as never);
    button(page, "确认保存")!.click();
    flushSync();
    expect(confirm).not.toHaveBeenCalled();
    const question = page.querySelector(".rule-question")!;
    expect([question.getAttribute("role"), texts(question as HTMLElement, "p")]).toEqual([
      "alert",
      ["规则读出的 1 笔记账尚未加入：支出 CNY 30.00 · 2026-12-17", "模型读作 2026-12-18 的计划"],
    ]);
    expect(texts(question as HTMLElement, "button")).toEqual(["加入记账并保存", "只保存上面的变更"]);
    // The question stands in for the offer, so 加入记账 is not offered twice.
    expect(offer_button(page)).toBeUndefined();

    button(page, answer)!.click();
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm.mock.calls[0]?.[0]).toBe("p1");
    expect(sent_of(confirm.mock.calls[0]![1])).toEqual({ bookings, events: ["REMINDER 2026-12-18"] });
  });

  it("saves at once when the offer was taken, and when there is none", async () => {
    for (const [content, provider, take] of [
      [reminder, "fake-model:1b", true],
      [parse_money_sentence("午餐 30", snapshot() as never, "2026-12-17")!, "fake-model:1b", false],
    ] as const) {
      const confirm = vi.fn(async () => snapshot());
      const page = card(content, provider, confirm);
      if (take) offer_button(page)!.click();
      flushSync();
      button(page, "确认保存")!.click();
      await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
      expect(page.querySelector(".rule-question")).toBeNull();
      document.body.innerHTML = "";
    }
  });

  it("shows the day of the offered booking and the model's later plan for 下周三续费阿里云服务器，299 元", () => {
    const renewal = {
      ...reminder,
      entitiesToCreate: [{ ref: "vps", name: "阿里云服务器", type: "Server", status: "ACTIVE", attributes: {}, notes: "", evidence: "阿里云服务器" }],
      eventsToCreate: [{ entityRef: "vps", type: "RENEWAL", dueAt: "2026-12-23", precision: "day", policy: "MANUAL", note: "", evidence: "下周三续费阿里云服务器" }],
    };
    const page = card(renewal, "fake-model:1b", undefined, "下周三续费阿里云服务器，299 元");
    expect(texts(page, ".rule-offer span")).toEqual(["规则还读出 1 笔记账：支出 CNY 299.00 · 2026-12-17", "模型读作 2026-12-23 的计划"]);
  });
});
