// Growth of the page's proposal engine and preview twins with the size of
// the vault: a 50-item proposal checked and merged, a confirm, its undo and
// an import of the whole vault, each at 25% and at 100% of the vault's
// capacity (20,000 entities, 100,000 relations, 100,000 events and 100,000
// transactions). Rounds of the two sizes are interleaved and the medians
// compared; a linear operation stays within 5× from 25% to 100%. The
// numbers are printed, never asserted.
import type { Entity, Relation, Snapshot, VaultEvent } from "../src/lib/records/records.ts";
import { merge_tarnu_file } from "../src/lib/preview/tarnu_file.ts";
import type { Transaction } from "../src/lib/money/index.ts";
import {
  check_proposal,
  confirm_locally,
  merge_model_proposal,
  undo_locally,
  type PageProposal,
} from "../src/lib/proposal/index.ts";

const CAPACITY = { entities: 20_000, relations: 100_000, events: 100_000, transactions: 100_000 };
const STAMP = "2025-01-01T00:00:00.000Z";
const ROUNDS = 5;
// Relations and events use the first entities only, so the records of the
// smaller vault are the first records of the larger one.
const SHARED = 5_000;

export function build_vault(share: number): Snapshot {
  const entity_count = CAPACITY.entities * share;
  const entities: Entity[] = [];
  for (let i = 0; i < entity_count; i += 1) {
    entities.push({
      id: `e${i}`,
      name: `Item ${i}`,
      templateId: null,
      category: i % 2 === 0 ? "Server" : "Generic",
      status: "ACTIVE",
      privacy: "PRIVATE",
      tags: ["bench"],
      fields: [
        { id: `e${i}-region`, entityId: `e${i}`, key: "region", valueType: "text", value: "JP", privacy: "PRIVATE", searchable: true },
        { id: `e${i}-role`, entityId: `e${i}`, key: "role", valueType: "text", value: `role ${i}`, privacy: "PRIVATE", searchable: true },
      ],
      createdAt: STAMP,
      updatedAt: STAMP,
    });
  }
  const relations: Relation[] = [];
  for (let i = 0; i < CAPACITY.relations * share; i += 1) {
    relations.push({
      id: `r${i}`,
      sourceId: `e${i % SHARED}`,
      type: "RELATED_TO",
      targetId: `e${(i * 7 + 1) % SHARED}`,
      note: null,
      privacy: "PRIVATE",
      createdAt: STAMP,
    });
  }
  const events: VaultEvent[] = [];
  for (let i = 0; i < CAPACITY.events * share; i += 1) {
    events.push({ id: `v${i}`, entityId: `e${i % SHARED}`, type: "REVIEW", dueAt: "2026-01-01", recurrence: null, policy: "REVIEW", status: "UPCOMING", note: null });
  }
  const transactions: Transaction[] = [];
  for (let i = 0; i < CAPACITY.transactions * share; i += 1) {
    transactions.push(spend(`t${i}`, `k${i}`));
  }
  return {
    revision: 1,
    entities,
    relations,
    events,
    ledgerAccounts: [
      { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
      { id: "food", name: "餐饮", kind: "EXPENSE", privacy: "PRIVATE" },
    ],
    transactions,
  };
}

function spend(id: string, key: string): Transaction {
  return {
    id,
    occurredAt: "2025-01-10",
    kind: "SPEND",
    legs: [
      { accountId: "cash", money: { amount: "-25.00", asset: "CNY" } },
      { accountId: "food", money: { amount: "25.00", asset: "CNY" } },
    ],
    source: {},
    idempotencyKey: key,
    createdAt: STAMP,
    privacy: "PRIVATE",
  };
}

const RAW = "新建一批记录并连上旧的 Item，午饭 25 元";

// 20 creations, 10 updates, 10 relations and 10 events.
function fifty_items(): PageProposal {
  const change = { type: "Generic" as const, status: "ACTIVE" as const, attributes: { role: "new" }, notes: "", evidence: "新建" };
  return {
    entitiesToCreate: Array.from({ length: 20 }, (_, i) => ({ ref: `new-${i}`, name: `New ${i}`, ...change })),
    entitiesToUpdate: Array.from({ length: 10 }, (_, i) => ({ id: `e${2 * i + 1}`, expectedUpdatedAt: STAMP, name: `Item ${2 * i + 1}`, ...change, evidence: "旧的 Item" })),
    relationsToCreate: Array.from({ length: 10 }, (_, i) => ({ from: `new-${i}`, to: `e${i * 2}`, type: "USES" as const, note: "", evidence: "连上" })),
    eventsToCreate: Array.from({ length: 10 }, (_, i) => ({ entityRef: `new-${i}`, type: "REVIEW" as const, dueAt: "2027", precision: "year" as const, policy: "REVIEW" as const, note: "", evidence: "新建" })),
    uncertainty: [],
  };
}

function with_booking(content: PageProposal): PageProposal {
  return {
    ...content,
    numbersReviewed: true,
    financeActions: [{ type: "ledger.add", transaction: spend("t-new", "k-new"), evidence: "午饭 25 元" }],
  };
}

function staged(vault: Snapshot, content: PageProposal): Snapshot {
  return {
    ...vault,
    captures: [{ id: "cap", rawText: RAW, inputType: "text", timestamp: STAMP, status: "PENDING" }],
    proposals: [{ id: "prop", captureId: "cap", status: "PENDING", content, provider: "bench", createdAt: STAMP, entityIds: [], baseRevision: vault.revision }],
  };
}

interface Case {
  name: string;
  prepare(vault: Snapshot): () => void;
}

const CASES: Case[] = [
  {
    name: "check_proposal + merge (50 items)",
    prepare: (vault) => () => {
      const content = fifty_items();
      check_proposal(content, vault, RAW);
      merge_model_proposal(content, vault, RAW);
    },
  },
  {
    name: "confirm_locally",
    prepare: (vault) => {
      const content = with_booking(fifty_items());
      const before = staged(vault, content);
      return () => void confirm_locally(before, "prop", content);
    },
  },
  {
    name: "undo_locally",
    prepare: (vault) => {
      const content = with_booking(fifty_items());
      const confirmed = confirm_locally(staged(vault, content), "prop", content);
      return () => void undo_locally(confirmed, "prop");
    },
  },
  {
    // The same file (a tenth of the small vault, partly new and partly
    // already stored) merged into either vault.
    name: "import twin (file of 10% of the 25% vault)",
    prepare: (vault) => {
      const text = JSON.stringify({ format: "oskel-tarnu", version: 1, snapshot: import_file() });
      return () => void merge_tarnu_file(vault, text);
    },
  },
];

let import_snapshot: Snapshot | undefined;

function import_file(): Snapshot {
  if (import_snapshot) return import_snapshot;
  const small = build_vault(0.25);
  const tenth = <T>(list: readonly T[] | undefined): T[] => (list ?? []).slice(0, Math.ceil((list ?? []).length / 10));
  const part: Snapshot = {
    ...small,
    entities: tenth(small.entities),
    relations: tenth(small.relations),
    events: tenth(small.events),
    transactions: tenth(small.transactions),
  };
  const fresh = <T extends { id: string }>(record: T, index: number): T =>
    index % 2 === 0 ? { ...record, id: `new-${record.id}` } : record;
  const file: Snapshot = {
    ...part,
    entities: part.entities.map(fresh),
    relations: part.relations.map((relation, index) =>
      index % 2 === 0 ? { ...relation, id: `new-${relation.id}`, type: "USES" } : relation,
    ),
    events: part.events.map(fresh),
    transactions: part.transactions?.map((transaction, index) =>
      index % 2 === 0 ? { ...transaction, id: `new-${transaction.id}`, idempotencyKey: `new-${transaction.idempotencyKey}` } : transaction,
    ),
  };
  import_snapshot = file;
  return file;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

// With --expose-gc the garbage of earlier rounds is collected before each
// timing, so a round does not pay for the one before it.
const collect = (globalThis as { gc?: () => void }).gc ?? (() => undefined);

function time(run: () => void): number {
  collect();
  const start = performance.now();
  run();
  return performance.now() - start;
}

export async function main(): Promise<void> {
  const small = build_vault(0.25);
  const full = build_vault(1);
  console.log(`${"operation".padEnd(40)} ${"25% ms".padStart(10)} ${"100% ms".padStart(10)} ${"ratio".padStart(7)}`);
  for (const bench_case of CASES) {
    const run_small = bench_case.prepare(small);
    const run_full = bench_case.prepare(full);
    run_small();
    run_full();
    const small_times: number[] = [];
    const full_times: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      small_times.push(time(run_small));
      full_times.push(time(run_full));
    }
    const [a, b] = [median(small_times), median(full_times)];
    const ratio = b / a;
    const verdict = ratio <= 5 ? "linear" : "GROWS FASTER THAN LINEAR";
    console.log(`${bench_case.name.padEnd(40)} ${a.toFixed(1).padStart(10)} ${b.toFixed(1).padStart(10)} ${ratio.toFixed(2).padStart(7)}  ${verdict}`);
  }
}
