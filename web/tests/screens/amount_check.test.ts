// The amount check on the review card after an edit: the amount named as the
// user sees it in the form (never the ledger's negative leg), and each check
// shown once, in the line under the entries, not again under 待补充.
import { flushSync } from "svelte";
import { describe, expect, it } from "vitest";
import { page_check_amount_evidence, parse_money_sentence } from "../../src/lib/bookkeeping/index.ts";
import type { FinanceActionInput } from "../../src/lib/money/index.ts";
import InboxCard from "../../src/screens/InboxCard.svelte";
import { vault } from "../proposal/fixtures.ts";
import { show, test_root } from "./screen.ts";

const LUNCH = "午餐 22.5";

function lunch_card(text = LUNCH, uncertainty: string[] = []) {
  const base = vault();
  const read = parse_money_sentence(text, base, "2026-12-17")!;
  const capture = { id: "c1", rawText: text, inputType: "text", timestamp: "2026-12-17T10:00:00.000Z", status: "PENDING" };
  const content = { ...read, uncertainty: [...read.uncertainty, ...uncertainty] };
  const record = { id: "p1", captureId: "c1", status: "PENDING", content, provider: "rules", createdAt: "", entityIds: [] };
  const root = test_root();
  root.core.state = "ready";
  root.core.snapshot = { ...base, captures: [capture], proposals: [record] } as never;
  const page = show(root, InboxCard, { record, capture });
  const amount = page.querySelector<HTMLInputElement>('input[inputmode="decimal"]')!;
  const type_amount = (text: string) => {
    amount.value = text;
    amount.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
  };
  const issues = () => page.querySelector(".amount-issues")?.textContent ?? "";
  const open_questions = () => [...page.querySelectorAll("h3")].filter((heading) => heading.textContent === "待补充").flatMap((heading) => [...(heading.nextElementSibling?.querySelectorAll("li") ?? [])].map((item) => item.textContent));
  return { amount, type_amount, issues, open_questions };
}

describe("the amount check", () => {
  it.each([
    ["a spend", "-25", "CNY", ["CNY 25 未在原文中找到"]],
    ["a spend written with decimals", "-25.00", "CNY", ["CNY 25.00 未在原文中找到"]],
    ["an income", "25", "USD", ["USD 25 未在原文中找到"]],
    ["an amount of the text", "-22.5", "CNY", []],
  ])("names the legs of %s by the amount as the form shows it, once", (_, amount, asset, warnings) => {
    const transaction = { kind: "SPEND", legs: [{ money: { amount, asset } }, { money: { amount: amount.startsWith("-") ? amount.slice(1) : `-${amount}`, asset } }] };
    expect(page_check_amount_evidence([{ type: "ledger.add", transaction } as unknown as FinanceActionInput], LUNCH)).toEqual(warnings);
  });

  it("after 22.5 is changed to 25, says once that 25 is not in the text", () => {
    const card = lunch_card();
    expect(card.amount.value).toBe("22.50");
    card.type_amount("25");
    expect(card.issues()).toBe("CNY 25 未在原文中找到");
    expect(card.open_questions()).toEqual([]);
  });

  it("shows a hedged text's check in the amount line only, and the model's other questions under 待补充", () => {
    const card = lunch_card("午餐大概 22.5", ["付款账户待确认"]);
    expect(card.issues()).toBe("原文金额不精确");
    expect(card.open_questions()).toEqual(["付款账户待确认"]);
  });
});
