// Transactions as the page builds them: every key in the record's order at
// every depth, nothing absent written, and nothing the record's form declares
// dropped, including a field the form gains later.
import { describe, expect, it } from "vitest";
import { ordered_transaction } from "../../src/lib/money/transaction_build.ts";
import { TransactionSchema, type Transaction } from "../../src/lib/money/records.ts";
import { in_schema_order } from "../../src/lib/schema_order.ts";
import { z } from "../../src/lib/zod.ts";

// Every field given, in an order unlike the record's.
const scrambled = {
  privacy: "PRIVATE",
  createdAt: "2026-12-01T10:00:00.000Z",
  reversalOf: "tx-0",
  idempotencyKey: "key-1",
  source: { import: "bank.csv", captureId: "capture-1" },
  refs: { subscriptionId: "sub-1", orderId: "order-1" },
  note: "备注",
  payee: "Kumo",
  legs: [
    { resourceId: "res-1", projectId: "proj-1", money: { asset: "CNY", amount: "-45" }, accountId: "acct-cash" },
    { money: { asset: "CNY", amount: "45" }, accountId: "acct-food" },
  ],
  kind: "SPEND",
  precision: "day",
  occurredAt: "2026-12-01",
  id: "tx-1",
} as Transaction;

describe("ordered_transaction", () => {
  it("writes every key of a full transaction in the record's order, at every depth", () => {
    const ordered = ordered_transaction(scrambled);
    expect(Object.keys(ordered)).toEqual([
      "id",
      "occurredAt",
      "precision",
      "kind",
      "legs",
      "payee",
      "note",
      "refs",
      "source",
      "idempotencyKey",
      "reversalOf",
      "createdAt",
      "privacy",
    ]);
    expect(Object.keys(ordered.legs[0] ?? {})).toEqual(["accountId", "money", "projectId", "resourceId"]);
    expect(Object.keys(ordered.legs[0]?.money ?? {})).toEqual(["amount", "asset"]);
    expect(Object.keys(ordered.refs ?? {})).toEqual(["orderId", "subscriptionId"]);
    expect(Object.keys(ordered.source)).toEqual(["captureId", "import"]);
    expect(ordered).toEqual(scrambled);
    expect(TransactionSchema.safeParse(ordered).success).toBe(true);
  });

  it("leaves out keys that hold nothing", () => {
    const sparse = { ...scrambled, payee: undefined, refs: undefined, source: { captureId: undefined, import: "bank.csv" } } as Transaction;
    const ordered = ordered_transaction(sparse);
    expect("payee" in ordered || "refs" in ordered).toBe(false);
    expect(ordered.source).toEqual({ import: "bank.csv" });
  });

  it("keeps a field the record's form gains, in its declared place", () => {
    const grown = TransactionSchema.extend({ category: z.string().optional(), tags: z.array(z.string()).optional() });
    const ordered = in_schema_order(grown, { tags: ["餐饮"], ...scrambled, category: "food" });
    expect(Object.keys(ordered).slice(-3)).toEqual(["privacy", "category", "tags"]);
    expect(ordered.category).toBe("food");
    expect(ordered.tags).toEqual(["餐饮"]);
  });
});
