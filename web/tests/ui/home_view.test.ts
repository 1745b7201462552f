// Home's view of the vault: the month's ledger line, the agenda's names, and
// that the whole-vault reading happens once per snapshot, again for a new one.
import { describe, expect, it } from "vitest";
import { home_view, ledger_summary } from "../../src/lib/ui/home_view.ts";
import type { Entity, Snapshot, VaultEvent } from "../../src/lib/records/records.ts";

const fee = (entity_id: string, amount: string, period?: string) => [
  { id: `${entity_id}-fee`, entityId: entity_id, key: "fee", valueType: "money", value: { amount, asset: "CNY" }, privacy: "PRIVATE", searchable: false },
  ...(period ? [{ id: `${entity_id}-p`, entityId: entity_id, key: "billing_period", valueType: "text", value: period, privacy: "PRIVATE", searchable: false }] : []),
];

const entity = (id: string, extra: Partial<Entity> = {}): Entity => ({
  id,
  name: `名称 ${id}`,
  category: "Subscription",
  status: "ACTIVE",
  privacy: "PRIVATE",
  tags: [],
  fields: [],
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  ...extra,
});

const renewal = (id: string, entityId: string, dueAt: string): VaultEvent => ({ id, entityId, type: "RENEWAL", dueAt, status: "UPCOMING" });

const spend = (id: string, occurredAt: string, amount: string, extra: Record<string, unknown> = {}) => ({
  id,
  occurredAt,
  kind: "SPEND",
  legs: [
    { accountId: "cash", money: { amount: `-${amount}`, asset: "CNY" } },
    { accountId: "food", money: { amount, asset: "CNY" } },
  ],
  source: {},
  idempotencyKey: `key-${id}`,
  createdAt: `${occurredAt}T08:00:00.000Z`,
  privacy: "PRIVATE",
  ...extra,
});

const ACCOUNTS = [
  { id: "cash", name: "现金", kind: "ASSET", asset: "CNY" },
  { id: "food", name: "餐饮", kind: "EXPENSE", asset: "CNY" },
  { id: "pay", name: "工资", kind: "INCOME", asset: "CNY" },
];

const vault = (extra: Partial<Snapshot> = {}): Snapshot => ({ revision: 1, entities: [], relations: [], events: [], ...extra });

describe("ledger_summary", () => {
  it("totals the month: spending, income, fixed monthly cost, idle capacity and the charges not yet booked", () => {
    const snapshot = vault({
      entities: [entity("vps", { fields: fee("vps", "120.00", "yearly") }), entity("mail", { fields: fee("mail", "8.00") }), entity("tv", { fields: fee("tv", "30.00") })],
      events: [renewal("e1", "mail", "2026-03-05"), renewal("e2", "tv", "2026-03-20"), renewal("e3", "vps", "2026-04-01")],
      ledgerAccounts: ACCOUNTS as never,
      transactions: [
        // A resource's cost with no allocation rule is idle capacity.
        {
          ...spend("t1", "2026-03-02", "22.50"),
          legs: [
            { accountId: "cash", money: { amount: "-22.50", asset: "CNY" } },
            { accountId: "food", money: { amount: "22.50", asset: "CNY" }, resourceId: "vps" },
          ],
        },
        spend("t2", "2026-03-05", "8.00", { refs: { subscriptionId: "mail" } }),
        spend("t3", "2026-02-27", "99.00"),
        {
          ...spend("t4", "2026-03-10", "500.00"),
          kind: "INCOME",
          legs: [
            { accountId: "cash", money: { amount: "500.00", asset: "CNY" } },
            { accountId: "pay", money: { amount: "-500.00", asset: "CNY" } },
          ],
        },
      ] as never,
    });
    expect(ledger_summary(snapshot, "2026-03")).toEqual({
      expense: "CNY 30.50",
      income: "CNY 500.00",
      fixed: "CNY 48.00",
      idle: "CNY 22.50",
      charges: "1 项",
    });
  });

  it.each([
    ["no ledger and no fee", vault({ entities: [entity("a")] }), null],
    ["a fee without a ledger", vault({ entities: [entity("a", { fields: fee("a", "5.00") })] }), "CNY 5.00"],
    ["a ledger without fees", vault({ ledgerAccounts: ACCOUNTS as never }), "—"],
  ])("with %s", (_name, snapshot, fixed) => {
    expect(ledger_summary(snapshot, "2026-03")?.fixed ?? null).toBe(fixed);
  });
});

describe("home_view", () => {
  it("names each agenda event by its entity", () => {
    const snapshot = vault({
      entities: [entity("a", { name: "Saily" }), entity("b", { name: "SuperGrok" })],
      events: [renewal("e1", "b", "2027-01-01"), renewal("e2", "a", "2027-02-01")],
    });
    expect(home_view(snapshot, "2026-03").agenda.map((row) => [row.event.id, row.name])).toEqual([
      ["e1", "SuperGrok"],
      ["e2", "Saily"],
    ]);
  });

  it("reads a snapshot once, and reads a new snapshot or another month again", () => {
    const first = vault({ entities: [entity("old", { updatedAt: "2026-01-01T00:00:00Z" })], ledgerAccounts: ACCOUNTS as never });
    const view = home_view(first, "2026-03");
    expect(home_view(first, "2026-03")).toBe(view);

    // A change answers a new snapshot: what Home shows follows it.
    const second = { ...first, entities: [...first.entities, entity("new", { updatedAt: "2026-02-01T00:00:00Z" })], transactions: [spend("t1", "2026-03-02", "9.00")] as never };
    const next = home_view(second, "2026-03");
    expect(next.recent.map((item) => item.id)).toEqual(["new", "old"]);
    expect(next.summary?.expense).toBe("CNY 9.00");
    expect(home_view(second, "2026-04").summary?.expense).toBe("—");
    expect(view.recent.map((item) => item.id)).toEqual(["old"]);
  });
});
