// What the rules read beside a staged proposal: the bookings offered to a
// proposal that books nothing, taking them, and the clauses left unread by
// a proposal that only books.
import { describe, expect, it } from "vitest";
import type { FinanceActionInput } from "../../src/lib/money";
import type { PageProposal } from "../../src/lib/records/proposal_schema.ts";
import {
  booking_offer,
  capture_rule_reading,
  planned_event_line,
  take_booking_offer,
  unread_clause_lines,
  type BookingOffer,
} from "../../src/lib/review/rule_reading.ts";
import { creation, proposal, removal, vault } from "../proposal/fixtures.ts";

// Midday UTC: the same local date in every zone the tests run in.
const capture = (rawText: string) => ({ rawText, timestamp: "2026-12-17T12:00:00.000Z" });
const LUNCH_AND_REMINDER = "午餐 30，明天提醒我交电费";
const MODEL = { provider: "fake-model:1b" };

const reminder_only = () =>
  proposal({
    entitiesToCreate: [creation("bill", "电费", "交电费")],
    eventsToCreate: [{ entityRef: "bill", type: "REMINDER", dueAt: "2026-12-18", precision: "day", policy: "REVIEW", note: "", evidence: "明天提醒我交电费" }],
    uncertainty: ["电费金额未知"],
  });

function offer_for(text: string, content = reminder_only(), record = MODEL): BookingOffer | null {
  return booking_offer(capture_rule_reading(capture(text), vault()), record, content);
}

const entries = (actions: readonly FinanceActionInput[] | undefined) =>
  (actions ?? []).flatMap((action) =>
    action.type === "ledger.add"
      ? [[action.transaction.kind, action.transaction.occurredAt, action.transaction.legs.map((leg) => `${leg.money.asset} ${leg.money.amount}`)]]
      : [],
  );

describe("booking_offer", () => {
  it.each([
    { text: LUNCH_AND_REMINDER, offer: "规则还读出 1 笔记账：支出 CNY 30.00 · 2026-12-17" },
    { text: "午餐 30，打车 14.7，明天提醒我交电费", offer: "规则还读出 2 笔记账：支出 CNY 30.00 · 2026-12-17、支出 CNY 14.70 · 2026-12-17" },
    { text: "收到退款 12 美元，下周提醒我", offer: "规则还读出 1 笔记账：收入 USD 12.00 · 2026-12-17" },
    { text: "Netflix 续费到 2027 年 8 月，月费 15.49 美元", offer: "规则还读出 1 笔记账：支出 USD 15.49 · 2026-12-17" },
    // The renewal is planned; the clause with the amount books on the capture's day.
    { text: "下周三续费阿里云服务器，299 元", offer: "规则还读出 1 笔记账：支出 CNY 299.00 · 2026-12-17" },
    { text: "昨天午餐 30，明天提醒我", offer: "规则还读出 1 笔记账：支出 CNY 30.00 · 2026-12-16" },
    // The rules book nothing here, or find no money at all.
    { text: "明天提醒我交电费 200 元", offer: null },
    { text: "下周提醒我交电费", offer: null },
  ])("$text: $offer", ({ text, offer }) => {
    expect(offer_for(text)?.text ?? null).toBe(offer);
  });

  it.each([
    { text: LUNCH_AND_REMINDER, question: "规则读出的 1 笔记账尚未加入：支出 CNY 30.00 · 2026-12-17" },
    { text: "午餐 30，打车 14.7，明天提醒我交电费", question: "规则读出的 2 笔记账尚未加入：支出 CNY 30.00 · 2026-12-17、支出 CNY 14.70 · 2026-12-17" },
  ])("asks before a save that leaves out $text's bookings: $question", ({ text, question }) => {
    expect(offer_for(text)?.question).toBe(question);
  });

  it("offers nothing to a proposal that books already; an empty list books nothing", () => {
    const books = { ...reminder_only(), financeActions: capture_rule_reading(capture("打车 14.7"), vault())!.proposal.financeActions };
    expect(offer_for(LUNCH_AND_REMINDER, books)).toBeNull();
    expect(offer_for(LUNCH_AND_REMINDER, { ...reminder_only(), financeActions: [] })?.text).toBe("规则还读出 1 笔记账：支出 CNY 30.00 · 2026-12-17");
  });

  it("offers nothing to the ledger page's proposal, whose words the rules already read", () => {
    expect(offer_for("续费 Netflix 月费 15.49 美元", proposal(), { provider: "本地账本" })).toBeNull();
    expect(offer_for("续费 Netflix 月费 15.49 美元", proposal(), { provider: "rules" })?.text).toBe("规则还读出 1 笔记账：支出 USD 15.49 · 2026-12-17");
  });

  it("reads the capture's words at its local date, not today's", () => {
    // 2026-12-18 is a later time on the 17th, but the capture's own day on the 18th.
    const text = "2026-12-18 午餐 30";
    expect(capture_rule_reading(capture(text), vault())?.planned).toEqual(["2026-12-18 午餐 30"]);
    expect(capture_rule_reading({ rawText: text, timestamp: "2026-12-18T12:00:00.000Z" }, vault())?.planned).toEqual([]);
  });
});

describe("planned_event_line", () => {
  type Dated = Pick<PageProposal["eventsToCreate"][number], "dueAt" | "precision">;
  const with_events = (...events: Dated[]) =>
    proposal({
      entitiesToCreate: [creation("vps", "阿里云服务器", "续费阿里云服务器")],
      eventsToCreate: events.map((event) => ({ entityRef: "vps", type: "RENEWAL", policy: "MANUAL", note: "", evidence: "下周三续费阿里云服务器", ...event })),
    });
  // The capture is of 2026-12-17 (local).
  it.each<{ events: Dated[]; line: string }>([
    { events: [{ dueAt: "2026-12-23", precision: "day" }], line: "模型读作 2026-12-23 的计划" },
    { events: [{ dueAt: "2026-12-18T09:00:00+08:00", precision: "day" }], line: "模型读作 2026-12-18 的计划" },
    { events: [{ dueAt: "2027-01", precision: "month" }], line: "模型读作 2027-01 的计划" },
    { events: [{ dueAt: "2027", precision: "year" }], line: "模型读作 2027 的计划" },
    {
      events: [
        { dueAt: "2026-12-23", precision: "day" },
        { dueAt: "2026-12-10", precision: "day" },
        { dueAt: "2026-12-23", precision: "day" },
        { dueAt: "2027-12-23", precision: "day" },
      ],
      line: "模型读作 2026-12-23、2027-12-23 的计划",
    },
    // On or before the capture's day, month or year: no plan.
    { events: [{ dueAt: "2026-12-17", precision: "day" }], line: "" },
    { events: [{ dueAt: "2026-12-01", precision: "day" }], line: "" },
    { events: [{ dueAt: "2026-12", precision: "month" }], line: "" },
    { events: [{ dueAt: "2026", precision: "year" }], line: "" },
    { events: [{ dueAt: "", precision: "unknown" }], line: "" },
    { events: [], line: "" },
  ])("$events.0.dueAt: $line", ({ events, line }) => {
    expect(planned_event_line(with_events(...events), capture(""))).toBe(line);
  });
});

describe("take_booking_offer", () => {
  it("puts the rules' entries and the accounts they use into the content, keeping its changes", () => {
    const offer = offer_for(LUNCH_AND_REMINDER)!;
    const taken = take_booking_offer(reminder_only(), offer);
    expect(entries(taken.financeActions)).toEqual([["SPEND", "2026-12-17", ["CNY -30.00", "CNY 30.00"]]]);
    const used = (taken.financeActions ?? []).flatMap((action) => (action.type === "ledger.add" ? action.transaction.legs.map((leg) => leg.accountId) : []));
    const known = new Set((vault().ledgerAccounts ?? []).map((account) => account.id));
    const added = (taken.financeActions ?? []).flatMap((action) => (action.type === "account.add" ? [action.account.id] : []));
    expect(used.every((id) => known.has(id) || added.includes(id))).toBe(true);
    expect(added.length).toBeGreaterThan(0);
    expect([taken.entitiesToCreate.map((item) => item.name), taken.eventsToCreate.map((item) => item.dueAt)]).toEqual([["电费"], ["2026-12-18"]]);
    expect(taken.numbersReviewed).toBe(false);
  });

  it("adds each of the rules' uncertainties once to the content's", () => {
    const offer = offer_for("午餐 30，打车 12 15，明天提醒我")!;
    expect(offer.reading.proposal.uncertainty).toEqual(["一句有多笔金额，请拆开或用表单核对"]);
    const content = { ...reminder_only(), uncertainty: ["电费金额未知", "一句有多笔金额，请拆开或用表单核对"] };
    expect(take_booking_offer(content, offer).uncertainty).toEqual(["电费金额未知", "一句有多笔金额，请拆开或用表单核对"]);
    expect(take_booking_offer(reminder_only(), offer).uncertainty).toEqual(["电费金额未知", "一句有多笔金额，请拆开或用表单核对"]);
  });

  it("leaves the offer's own actions untouched when the content's are edited", () => {
    const offer = offer_for(LUNCH_AND_REMINDER)!;
    const taken = take_booking_offer(reminder_only(), offer);
    const entry = taken.financeActions!.find((action) => action.type === "ledger.add")!;
    if (entry.type === "ledger.add") entry.transaction.legs[0]!.money.amount = "-31.00";
    expect(entries(offer.reading.proposal.financeActions)[0]?.[2]).toEqual(["CNY -30.00", "CNY 30.00"]);
  });
});

describe("unread_clause_lines", () => {
  const rules_proposal = (text: string) => capture_rule_reading(capture(text), vault())!.proposal;
  const booking = () => rules_proposal(LUNCH_AND_REMINDER);
  const lines = (text: string, content = rules_proposal(text)) => unread_clause_lines(capture_rule_reading(capture(text), vault()), content);

  it.each([
    { text: LUNCH_AND_REMINDER, lines: ["未整理：「明天提醒我交电费」需要模型读取；确认只保存上面的记账。"] },
    { text: "Netflix 续费到 2027 年 8 月，月费 15.49 美元", lines: ["未整理：「Netflix 续费到 2027 年 8 月」需要模型读取；确认只保存上面的记账。"] },
    {
      text: "明天续费域名 60 元，午餐 30，下周提醒我交电费",
      lines: ["未整理：「明天续费域名 60 元」需要模型读取；确认只保存上面的记账。", "未整理：「下周提醒我交电费」需要模型读取；确认只保存上面的记账。"],
    },
    { text: "午餐 22.5", lines: [] },
  ])("names what the rules skipped in $text", ({ text, lines: expected }) => {
    expect(lines(text)).toEqual(expected);
  });

  it.each([
    ["books nothing", () => proposal()],
    ["creates an entity", () => ({ ...booking(), entitiesToCreate: [creation("bill", "电费", "交电费")] })],
    ["removes an entity", () => ({ ...booking(), entitiesToDelete: [removal("nas", "删")] })],
  ])("says nothing for content that %s", (_name, content) => {
    expect(lines(LUNCH_AND_REMINDER, content())).toEqual([]);
  });
});
