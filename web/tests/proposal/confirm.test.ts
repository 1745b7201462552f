import { describe, expect, it } from "vitest";
import type { Snapshot } from "../../src/lib/records/records.ts";
import type { FinanceAction, Transaction } from "../../src/lib/money";
import { leg, tx } from "../money/fixtures";
import { confirm_locally, undo_locally, type PageProposal } from "../../src/lib/proposal";
import { creation, proposal, removal, STAMP, update, vault, with_pending } from "./fixtures";

const RAW = "新的 Box 放在 NAS 旁边，午饭 25 元";

function ledger_vault(): Snapshot {
  return {
    ...vault(),
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
      { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
    ],
    transactions: [spend("t-old", "key-old")],
  };
}

function spend(id: string, key: string, account = "cash"): Transaction {
  return tx(id, "SPEND", [leg(account, "-25.00"), leg("food", "25.00")], { idempotencyKey: key, createdAt: STAMP, note: "午饭" });
}

const add_box: Partial<PageProposal> = {
  entitiesToCreate: [creation("box", "Box", "新的 Box")],
  relationsToCreate: [{ from: "box", to: "nas", type: "RELATED_TO", note: "", evidence: "NAS 旁边" }],
  eventsToCreate: [{ entityRef: "box", type: "REVIEW", dueAt: "2026", precision: "year", policy: "REVIEW", note: "", evidence: "Box" }],
};

function confirmed(extra: Partial<PageProposal>, base = ledger_vault(), input_type = "text"): Snapshot {
  const content = proposal(extra);
  return confirm_locally(with_pending(base, RAW, content, input_type), "prop-1", content, { check_amount_evidence: () => [] });
}

describe("confirm_locally then undo_locally", () => {
  it("adds the records, marks proposal and capture, and undoes them again", () => {
    const before = with_pending(ledger_vault(), RAW, proposal(add_box));
    const untouched = JSON.parse(JSON.stringify(before)) as Snapshot;
    const after = confirm_locally(before, "prop-1", proposal(add_box));
    const box = after.entities.find((item) => item.name === "Box");
    expect(box?.id).toMatch(/^entity-/);
    expect(after.relations.at(-1)).toMatchObject({ sourceId: box?.id, targetId: "nas", type: "RELATED_TO", privacy: "PRIVATE" });
    expect(after.events.at(-1)).toMatchObject({ entityId: box?.id, dueAt: "2026", duePrecision: "year", status: "UPCOMING" });
    expect(after.revision).toBe(before.revision + 1);
    expect(after.captures?.[0]?.status).toBe("CONFIRMED");
    const record = after.proposals?.[0];
    expect(record?.status).toBe("CONFIRMED");
    expect(record?.entityIds).toEqual([box?.id, "nas"].sort());
    expect(record?.undo?.appliedRevision).toBe(after.revision);
    expect(before.entities).toHaveLength(vault().entities.length);

    const confirmed_copy = JSON.parse(JSON.stringify(after)) as Snapshot;
    const undone = undo_locally(after, "prop-1");
    expect(before).toEqual(untouched);
    expect(after).toEqual(confirmed_copy);
    expect(undone.entities).toEqual(before.entities);
    expect(undone.relations).toEqual(before.relations);
    expect(undone.events).toEqual(before.events);
    expect(undone.proposals?.[0]).toMatchObject({ status: "PENDING", entityIds: [], baseRevision: after.revision + 1 });
    expect(undone.proposals?.[0]?.undo).toBeUndefined();
    expect(undone.captures?.[0]?.status).toBe("PENDING");
    expect(undone.revision).toBe(after.revision + 1);
    expect(() => undo_locally(undone, "prop-1")).toThrow("这次变更不能撤销");
  });

  it("books a reversal for a booked transaction and dismisses the proposal", () => {
    const actions: FinanceAction[] = [
      { type: "account.add", account: { id: "wallet", name: "钱包", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" } },
      { type: "account.add", account: { id: "spare", name: "备用", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" } },
      { type: "ledger.add", transaction: spend("t-new", "key-new", "wallet"), evidence: "午饭 25 元" },
    ];
    const after = confirmed({ financeActions: actions, numbersReviewed: true });
    expect(after.transactions?.at(-1)?.source).toEqual({ captureId: "cap-1" });
    expect(after.proposals?.[0]?.undo?.transactionIds).toEqual(["t-new"]);

    const undone = undo_locally(after, "prop-1");
    const reversal = undone.transactions?.at(-1);
    expect(undone.transactions).toHaveLength(3);
    expect(reversal).toMatchObject({ reversalOf: "t-new", occurredAt: "2025-01-10", note: "冲正：午饭" });
    expect(reversal?.legs.map((leg) => leg.money.amount)).toEqual(["25.00", "-25.00"]);
    expect(undone.ledgerAccounts?.find((account) => account.id === "wallet")?.archived).toBe(true);
    expect(undone.ledgerAccounts?.some((account) => account.id === "spare")).toBe(false);
    expect(undone.proposals?.[0]?.status).toBe("DISMISSED");
    expect(undone.captures?.[0]?.status).toBe("DISMISSED");
    expect(() => undo_locally(undone, "prop-1")).toThrow("这次变更不能撤销");
  });

  it("books no counter for a transaction the same change added and reversed", () => {
    const actions: FinanceAction[] = [
      { type: "ledger.add", transaction: spend("t-new", "key-new"), evidence: "午饭 25 元" },
      { type: "ledger.reverse", transactionId: "t-new", id: "t-rev", idempotencyKey: "key-rev", occurredAt: "2025-01-11" },
    ];
    const after = confirmed({ financeActions: actions, numbersReviewed: true });
    expect(after.transactions).toHaveLength(3);
    const undone = undo_locally(after, "prop-1");
    expect(undone.transactions).toEqual(after.transactions);
    expect(undone.proposals?.[0]?.status).toBe("DISMISSED");
  });

  it("answers the reversal of an older transaction with a plain counter-booking", () => {
    const actions: FinanceAction[] = [
      { type: "ledger.reverse", transactionId: "t-old", id: "t-rev", idempotencyKey: "key-rev", occurredAt: "2025-01-11" },
    ];
    const undone = undo_locally(confirmed({ financeActions: actions }), "prop-1");
    const counter = undone.transactions?.at(-1);
    expect(counter?.reversalOf).toBeUndefined();
    expect(counter?.idempotencyKey).toMatch(/^undo-/);
    expect(counter?.source).toEqual({});
    expect(counter?.legs.map((leg) => leg.money.amount)).toEqual(["-25.00", "25.00"]);
  });

  it("removes a deleted entity with its relations and events", () => {
    const raw = "删除 NAS";
    const content = proposal({ entitiesToDelete: [removal("nas", raw)] });
    const after = confirm_locally(with_pending(vault(), raw, content), "prop-1", content);
    expect(after.entities.some((item) => item.id === "nas")).toBe(false);
    expect(after.relations.map((item) => item.id)).not.toContain("r-nas-router");
    expect(after.events.map((item) => item.id)).toEqual(["ev-sim"]);
    expect(after.proposals?.[0]?.entityIds).toEqual(["nas", "router"]);
    const undone = undo_locally(after, "prop-1");
    expect(undone.entities.find((item) => item.id === "nas")).toEqual(vault().entities[0]);
    expect(undone.relations.map((item) => item.id).sort()).toEqual(vault().relations.map((item) => item.id).sort());
  });

  it("skips relations and events that are stored already, touching their entities", () => {
    const raw = "NAS 连着路由器，NAS 到期未定";
    const content = proposal({
      relationsToCreate: [{ from: "nas", to: "router", type: "RELATED_TO", note: "", evidence: "NAS 连着路由器" }],
      eventsToCreate: [{ entityRef: "nas", type: "EXPIRY", dueAt: "", precision: "unknown", policy: "MANUAL", note: "", evidence: "到期未定" }],
    });
    const after = confirm_locally(with_pending(vault(), raw, content), "prop-1", content);
    expect(after.relations).toEqual(vault().relations);
    expect(after.events).toEqual(vault().events);
    expect(after.proposals?.[0]?.entityIds).toEqual(["nas", "router"]);
    expect(after.proposals?.[0]?.undo?.after).toEqual({ entities: [], relations: [], events: [] });
  });

  it("treats ids and names such as __proto__, constructor, ( and a+b as ordinary texts", () => {
    const raw = "删除 (，a+b 改名";
    const content = proposal({
      entitiesToDelete: [removal("__proto__", "删除 (")],
      entitiesToUpdate: [update("constructor", "a+b 2", "a+b 改名", { attributes: JSON.parse('{"__proto__": "x"}') as Record<string, string> })],
    });
    const after = confirm_locally(with_pending(vault(), raw, content), "prop-1", content);
    expect(after.entities.some((item) => item.id === "__proto__")).toBe(false);
    expect(after.relations.some((item) => item.id === "r-proto")).toBe(false);
    const renamed = after.entities.find((item) => item.id === "constructor");
    expect(renamed?.name).toBe("a+b 2");
    expect(renamed?.fields.map((item) => [item.key, item.value])).toEqual([["__proto__", "x"]]);
    const undone = undo_locally(after, "prop-1");
    const restored = (id: string) => undone.entities.find((item) => item.id === id);
    expect([restored("__proto__"), restored("constructor")]).toEqual([vault().entities[10], vault().entities[11]]);
  });

  it("keeps undo data only on the latest confirmed change", () => {
    const first = confirmed(add_box);
    const second_content = proposal({ entitiesToUpdate: [update("router", "路由器 2", "NAS")] });
    const staged: Snapshot = {
      ...first,
      captures: [...(first.captures ?? []), { id: "cap-2", rawText: "NAS", inputType: "text", timestamp: STAMP, status: "PENDING" }],
      proposals: [
        ...(first.proposals ?? []),
        { id: "prop-2", captureId: "cap-2", status: "PENDING", content: second_content, provider: "t", createdAt: STAMP, entityIds: [] },
      ],
    };
    const second = confirm_locally(staged, "prop-2", second_content);
    expect(second.proposals?.[0]?.undo).toBeUndefined();
    expect(second.proposals?.[1]?.undo?.before.entities.map((item) => item.name)).toEqual(["路由器"]);
    expect(() => undo_locally(second, "prop-1")).toThrow("这次变更不能撤销");
  });

  it("refuses an undo once the vault moved on", () => {
    const after = confirmed(add_box);
    expect(() => undo_locally({ ...after, revision: after.revision + 1 }, "prop-1")).toThrow(
      "记忆库已有新的操作，不能覆盖后续变更；请用新提案修正",
    );
  });

  it("answers a proposal confirmed already with the vault unchanged", () => {
    const after = confirmed(add_box);
    expect(confirm_locally(after, "prop-1", proposal(add_box))).toEqual(after);
  });
});

describe("confirm_locally refusals", () => {
  const spend_action: FinanceAction[] = [{ type: "ledger.add", transaction: spend("t-new", "key-new"), evidence: "午饭 25 元" }];
  const del_raw = "删除 NAS";
  const deletion = proposal({ entitiesToDelete: [removal("nas", del_raw)] });
  const refuse = (snapshot: Snapshot, content: PageProposal, id = "prop-1") => () => confirm_locally(snapshot, id, content);

  it.each<[string, () => unknown, string]>([
    ["an unknown proposal", refuse(with_pending(vault(), RAW, proposal(add_box)), proposal(add_box), "prop-x"), "提案不存在"],
    [
      "a dismissed proposal",
      () => {
        const base = with_pending(vault(), RAW, proposal(add_box));
        base.proposals = base.proposals?.map((item) => ({ ...item, status: "DISMISSED" }));
        return confirm_locally(base, "prop-1", proposal(add_box));
      },
      "提案已撤回",
    ],
    [
      "a capture handled already",
      () => {
        const base = with_pending(vault(), RAW, proposal(add_box));
        base.captures = base.captures?.map((item) => ({ ...item, status: "DISMISSED" }));
        return confirm_locally(base, "prop-1", proposal(add_box));
      },
      "原文已处理",
    ],
    ["a deletion after the vault changed", refuse({ ...with_pending(vault(), del_raw, deletion), revision: 9 }, deletion), "记忆库已变化，请重新解析后确认删除"],
    [
      "a deletion that was not staged",
      refuse(with_pending(vault(), del_raw, proposal()), deletion),
      "删除目标或版本已变化，请重新解析",
    ],
    [
      "a deletion target edited since",
      () => {
        const base = with_pending(vault(), del_raw, deletion);
        base.entities = base.entities.map((item) => (item.id === "nas" ? { ...item, updatedAt: "2025-05-05T00:00:00.000Z" } : item));
        return confirm_locally(base, "prop-1", deletion);
      },
      "待删除记忆已变化，请重新解析",
    ],
    [
      "a creation whose name and type exist",
      refuse(with_pending(vault(), "新的 NAS", proposal()), proposal({ entitiesToCreate: [creation("n", "nas ", "新的 NAS", { type: "Server" })] })),
      "同名实体已存在，请重新解析",
    ],
    [
      "an update of a changed record",
      refuse(
        with_pending(vault(), "NAS", proposal({ entitiesToUpdate: [update("nas", "NAS", "NAS")] })),
        proposal({ entitiesToUpdate: [update("nas", "NAS", "NAS", { expectedUpdatedAt: "other" })] }),
      ),
      "记忆已变化，请重新解析",
    ],
    [
      "amounts with open questions",
      () => confirmed({ financeActions: spend_action, uncertainty: ["金额不确定"] }),
      "请先处理金额或账户待确认项",
    ],
    ["unreviewed amounts of a voice capture", () => confirmed({ financeActions: spend_action }, ledger_vault(), "voice"), "请手动核对金额"],
    [
      "unreviewed amounts the evidence check questions",
      () => {
        const content = proposal({ financeActions: spend_action });
        return confirm_locally(with_pending(ledger_vault(), RAW, content), "prop-1", content, { check_amount_evidence: () => ["CNY -25.00 未在原文中找到"] });
      },
      "请手动核对金额",
    ],
    [
      "a booking the ledger refuses",
      () => confirmed({ financeActions: [{ ...spend_action[0], transaction: spend("t-new", "key-old") } as FinanceAction], numbersReviewed: true }),
      "这笔流水已存在",
    ],
  ])("%s", (_, run, message) => {
    expect(run).toThrow(message);
  });

  it("changes nothing when it fails", () => {
    const base = with_pending(vault(), RAW, proposal(add_box));
    const copy = JSON.parse(JSON.stringify(base)) as Snapshot;
    expect(() => confirm_locally(base, "prop-1", proposal({ entitiesToCreate: [creation("box", "NAS", "NAS", { type: "Server" })] }))).toThrow();
    expect(base).toEqual(copy);
  });
});
