import { describe, expect, it } from "vitest";
import { import_preview_counts, merge_tarnu_file, parse_tarnu_text, redacted_export_text } from "../../src/lib/preview/tarnu_file.ts";
import { PreviewStore } from "../../src/lib/preview/preview_store.ts";
import type { Snapshot } from "../../src/lib/records/records.ts";
import type { Transaction } from "../../src/lib/money";
import { leg, tx } from "../money/fixtures";
import { entity, event, field, relation, STAMP } from "../proposal/fixtures";

const file = (snapshot: unknown, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ format: "oskel-tarnu", version: 1, snapshot, ...extra });

// A file of the whole vault carries the accounts its bookings use.
const with_accounts = (lists: Partial<Snapshot>) =>
  file({ entities: [], relations: [], events: [], ledgerAccounts: store_vault().ledgerAccounts, ...lists });

function store_vault(): Snapshot {
  return {
    revision: 4,
    entities: [entity("a", "A"), entity("__proto__", "(")],
    relations: [relation("r1", "a", "USES", "__proto__")],
    events: [event("ev1", "a", "REVIEW", "2025-06-01")],
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
      { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
    ],
    transactions: [spend("t-a", "key-1")],
  };
}

function spend(id: string, key: string, extra: Partial<Transaction> = {}): Transaction {
  return tx(id, "SPEND", [leg("cash", "-25.00"), leg("food", "25.00")], { idempotencyKey: key, createdAt: STAMP, ...extra });
}

function reversal(id: string, of: string, key: string): Transaction {
  return spend(id, key, {
    reversalOf: of,
    occurredAt: "2025-01-11",
    legs: [leg("cash", "25.00"), leg("food", "-25.00")],
  });
}

const failure = (run: () => unknown): string => {
  try {
    run();
    return "ok";
  } catch (error) {
    return (error as Error).message;
  }
};

describe("parse_tarnu_text", () => {
  it.each<[string, string, string]>([
    ["not JSON", "{", "不是有效 Tarnu JSON；请检查文件格式"],
    ["a list", "[]", "不是有效 Tarnu JSON；请检查文件格式"],
    ["another format", JSON.stringify({ format: "other", version: 1, snapshot: {} }), "不支持的 Tarnu 文件版本"],
    ["another version", file({}, { version: 2 }), "不支持的 Tarnu 文件版本"],
    ["no snapshot", JSON.stringify({ format: "oskel-tarnu", version: 1 }), "不支持的 Tarnu 文件版本"],
    ["a snapshot that is a list", file([]), "不支持的 Tarnu 文件版本"],
    ["no events", file({ entities: [], relations: [] }), "Tarnu JSON 缺少实体、关系或事件列表"],
    ["entities not a list", file({ entities: {}, relations: [], events: [] }), "Tarnu JSON 缺少实体、关系或事件列表"],
    ["a record that is no object", file({ entities: [null], relations: [], events: [] }), "不是有效 Tarnu JSON；请检查文件格式"],
    ["a ledger list that is no list", file({ entities: [], relations: [], events: [], transactions: "x" }), "不是有效 Tarnu JSON；请检查文件格式"],
    [
      "a ledger the rules refuse",
      file({ entities: [], relations: [], events: [], transactions: [spend("t", "k")] }),
      "流水账户不存在",
    ],
  ])("refuses %s", (_, text, message) => {
    expect(failure(() => parse_tarnu_text(text))).toBe(message);
  });

  it("refuses a text over 32 MiB and reads one at the limit", () => {
    const body = file({ entities: [], relations: [], events: [] });
    const at_limit = body + " ".repeat(32 * 1024 * 1024 - body.length);
    expect(parse_tarnu_text(at_limit).entities).toEqual([]);
    expect(failure(() => parse_tarnu_text(at_limit + " "))).toBe("导入文件超过 32 MiB");
  }, 60_000);  // a 32 MiB text: slow on a loaded 2-core machine

  it("reads a missing revision as 0", () => {
    expect(parse_tarnu_text(file({ entities: [], relations: [], events: [] })).revision).toBe(0);
    expect(parse_tarnu_text(file({ revision: 7, entities: [], relations: [], events: [] })).revision).toBe(7);
  });
});

describe("the import twin", () => {
  it("counts what the file brings against the vault", () => {
    const text = file({
      entities: [entity("a", "A"), entity("b", "B")],
      relations: [relation("r1", "x", "USES", "y"), relation("r2", "a", "USES", "__proto__"), relation("r3", "a", "OWNS", "b")],
      events: [event("ev1", "a", "REVIEW", null), event("ev2", "b", "REVIEW", null)],
    });
    expect(import_preview_counts(store_vault(), text)).toEqual({
      entityCount: 2,
      relationCount: 3,
      eventCount: 2,
      transactionCount: 0,
      duplicateEntityCount: 1,
      duplicateRelationCount: 2,
      duplicateEventCount: 1,
    });
  });

  it("adds only what is new, and importing the same file twice adds nothing more", () => {
    const store = new PreviewStore(store_vault());
    const text = file({
      entities: [entity("b", "B"), entity("constructor", "a+b")],
      relations: [relation("r-same", "a", "USES", "__proto__"), relation("r2", "b", "USES", "constructor")],
      events: [event("ev2", "b", "REVIEW", null)],
    });
    const once = store.import_file(text);
    expect(once.revision).toBe(5);
    expect(once.entities.map((item) => item.id)).toEqual(["a", "__proto__", "b", "constructor"]);
    expect(once.relations.map((item) => item.id)).toEqual(["r1", "r2"]);
    const twice = store.import_file(text);
    expect(twice.revision).toBe(6);
    expect({ ...twice, revision: 0 }).toEqual({ ...once, revision: 0 });
  });

  it.each<[string, Partial<Snapshot>, string]>([
    ["an entity id with other content", { entities: [entity("a", "Other")] }, "导入 ID 与现有数据冲突"],
    ["a relation id with other content", { relations: [relation("r1", "a", "OWNS", "__proto__")] }, "导入关系 ID 冲突"],
    ["an event id with other content", { events: [event("ev1", "a", "EXPIRY", null)] }, "导入事件 ID 冲突"],
    [
      "an account id with other content",
      { ledgerAccounts: [{ id: "cash", name: "Cash", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" }] },
      "导入财务 ID 冲突",
    ],
    ["one idempotency key for different bookings", { transactions: [spend("t-b", "key-1", { note: "不同" })] }, "同一幂等键包含不同流水"],
    [
      "one idempotency key for different bookings within the file",
      { transactions: [spend("t-b", "key-2"), spend("t-c", "key-2", { note: "不同" })] },
      "同一幂等键包含不同流水",
    ],
  ])("refuses %s and changes nothing", (_, lists, message) => {
    const store = new PreviewStore(store_vault());
    const before = store.copy();
    expect(failure(() => store.import_file(with_accounts(lists)))).toBe(message);
    expect(store.snapshot).toEqual(before);
  });

  it("compares records as serialised, so another key order is a conflict", () => {
    const stored = store_vault();
    const same = stored.entities[0]!;
    const { name, ...rest } = same;
    const reordered = { name, ...rest };
    expect(JSON.stringify(reordered)).not.toBe(JSON.stringify(same));
    expect(failure(() => merge_tarnu_file(stored, file({ entities: [same], relations: [], events: [] })))).toBe("ok");
    expect(failure(() => merge_tarnu_file(stored, file({ entities: [reordered], relations: [], events: [] })))).toBe(
      "导入 ID 与现有数据冲突",
    );
  });

  it("folds two bookings of one key in the file and points the reversal at the one kept", () => {
    const merged = merge_tarnu_file(
      store_vault(),
      with_accounts({
        transactions: [
          spend("t-b", "key-2"),
          spend("t-c", "key-2", { createdAt: "2025-02-02T00:00:00.000Z" }),
          reversal("t-r", "t-c", "key-r"),
        ],
      }),
    );
    expect(merged.transactions?.map((item) => [item.id, item.reversalOf])).toEqual([
      ["t-a", undefined],
      ["t-b", undefined],
      ["t-r", "t-b"],
    ]);
  });

  it("keeps the stored booking when the file holds the same key", () => {
    const merged = merge_tarnu_file(
      store_vault(),
      with_accounts({
        transactions: [spend("t-0", "key-1", { createdAt: "2026-01-01T00:00:00.000Z" }), reversal("t-r", "t-0", "key-r")],
      }),
    );
    expect(merged.transactions?.map((item) => [item.id, item.reversalOf])).toEqual([
      ["t-a", undefined],
      ["t-r", "t-a"],
    ]);
    expect(merged.transactions?.[0]).toEqual(store_vault().transactions?.[0]);
  });
});

describe("the redacted export twin", () => {
  function graph(): Snapshot {
    return {
      revision: 2,
      entities: [
        entity("a", "A", "Server", {
          fields: [
            field("a", "region", "JP", { privacy: "PUBLIC", sourceOfTruth: { kind: "vaultwarden", provider: null, reference: null } }),
            field("a", "role", "home", { privacy: "PRIVATE" }),
            field("a", "pin", "1234", { privacy: "SECRET" }),
            field("a", "Monthly_Cost", "10"),
            field("a", "budget", { amount: "1.00", asset: "CNY" }, { valueType: "money" }),
          ],
        }),
        entity("s", "Secret", "Generic", { privacy: "SECRET" }),
        entity("b", "B"),
      ],
      relations: [
        relation("r-ab", "a", "USES", "b", { note: "note" }),
        relation("r-as", "a", "USES", "s"),
        relation("r-secret", "a", "OWNS", "b", { privacy: "SECRET" }),
      ],
      events: [{ ...event("e-a", "a", "REVIEW", null), note: "n" }, event("e-s", "s", "REVIEW", null)],
      captures: [{ id: "c", rawText: "x", inputType: "text", timestamp: STAMP, status: "PENDING" }],
      aiConfig: { kind: "local" },
      ledgerAccounts: [{ id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" }],
    };
  }

  it("masks private values and drops secrets, money, notes and events", () => {
    const text = redacted_export_text(graph());
    expect(text.startsWith('{\n  "format": "oskel-tarnu",\n  "version": 1,\n  "snapshot": {')).toBe(true);
    const { snapshot } = JSON.parse(text) as { snapshot: Snapshot };
    expect(Object.keys(snapshot)).toEqual(["revision", "entities", "relations", "events"]);
    expect(snapshot.entities.map((item) => item.id)).toEqual(["a", "b"]);
    expect(snapshot.entities[0]?.fields).toEqual([
      { id: "a-region", entityId: "a", key: "region", valueType: "text", value: "JP", privacy: "PUBLIC", searchable: true },
      { id: "a-role", entityId: "a", key: "role", valueType: "text", value: "", privacy: "PRIVATE", searchable: false },
    ]);
    expect(snapshot.relations).toEqual([{ id: "r-ab", sourceId: "a", type: "USES", targetId: "b", privacy: "PRIVATE", createdAt: STAMP }]);
    expect(snapshot.events).toEqual([]);
  });

  it("keeps values and the kept entities' events without notes when not masking", () => {
    const { snapshot } = JSON.parse(redacted_export_text(graph(), false)) as { snapshot: Snapshot };
    expect(snapshot.entities[0]?.fields.map((item) => item.value)).toEqual(["JP", "home"]);
    expect(snapshot.events.map((item) => [item.id, item.note])).toEqual([["e-a", undefined]]);
  });
});
