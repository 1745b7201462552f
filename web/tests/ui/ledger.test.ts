// The ledger feature: a direct change is checked against the current vault
// (rules and history guard) before the save; a refusal saves nothing, keeps
// the snapshot and shows its text; only a save's answer becomes the snapshot.
import { describe, expect, it } from "vitest";
import type { Snapshot } from "../../src/lib/records/records.ts";
import { fake_root, vault } from "./fakes.ts";

const account = { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" };
const booked = {
  id: "t1",
  occurredAt: "2026-01-02",
  kind: "OPENING",
  legs: [
    { accountId: "cash", money: { amount: "5.00", asset: "CNY" } },
    { accountId: "eq", money: { amount: "-5.00", asset: "CNY" } },
  ],
  source: {},
  idempotencyKey: "k1",
  createdAt: "2026-01-02T00:00:00.000Z",
  privacy: "PRIVATE",
};
const current = () =>
  vault({ ledgerAccounts: [account, { id: "eq", name: "期初", kind: "EQUITY", privacy: "PRIVATE" }], transactions: [booked] } as Partial<Snapshot>) as Snapshot;

describe("Ledger.save", () => {
  it.each([
    ["a booked transaction changed", (copy: Snapshot) => ((copy.transactions ?? [])[0]!.note = "改写"), true],
    ["an account of an unknown kind", (copy: Snapshot) => ((copy.ledgerAccounts ?? [])[0]!.kind = "CASH" as never), true],
    ["a new account", (copy: Snapshot) => (copy.ledgerAccounts ?? []).push({ id: "card", name: "卡", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" }), false],
  ])("%s", async (_name, change, refused) => {
    const stored = { ...current(), revision: 2 };
    const { root, names } = fake_root({ save_vault: async () => stored });
    root.core.snapshot = current();
    const copy = JSON.parse(JSON.stringify(root.core.snapshot)) as Snapshot;
    change(copy);
    const saved = await root.ledger.save(copy);
    expect(saved).toBe(!refused);
    expect(names()).toEqual(refused ? [] : ["save_vault"]);
    expect(root.core.snapshot.revision).toBe(refused ? 1 : 2);
    expect(root.core.error === "").toBe(!refused);
  });

  it("saves a graph-only change without the ledger check, and does nothing while busy", async () => {
    const { root, names } = fake_root({ save_vault: async (snapshot) => snapshot });
    root.core.snapshot = current();
    const copy = JSON.parse(JSON.stringify(root.core.snapshot)) as Snapshot;
    (copy.transactions ?? [])[0]!.note = "改写";
    root.core.busy = true;
    expect(await root.ledger.save(copy, false)).toBe(false);
    root.core.busy = false;
    expect(await root.ledger.save(copy, false)).toBe(true);
    expect(names()).toEqual(["save_vault"]);
  });
});
