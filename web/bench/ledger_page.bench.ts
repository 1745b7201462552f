// Growth of the ledger page's derived values, the money view's flow chart and
// the relation graph's data with the size of the vault: each is timed at 25%
// and 100% of the sizes the page is built for (100,000 transactions, 20,000
// entities, 100,000 relations) and the ratio of the medians printed. Linear
// growth gives about 4; the aim is at most 5. Printed only, never asserted.
//
//   node --expose-gc --max-old-space-size=6000 bench/run.mjs bench/ledger_page.bench.ts
import type { AnalyticsSnapshot, GraphEntity } from "../src/lib/analytics";
import { build_graph_data } from "../src/lib/graph/data";
import { flow_chart } from "../src/lib/holdings/flow";
import { backdated_ids, ledger_list, reversed_ids, row_amount_text, row_window } from "../src/lib/ledger/list";
import type { AccountInput, FinanceRecord, Transaction } from "../src/lib/money";
import { measure, report, type Size } from "./timing";

const FULL = { transactions: 100_000, entities: 20_000, relations: 100_000, reconciliations: 2_000 };
const MONTH = "2025-03";

function pad(n: number, width: number): string {
  return String(n).padStart(width, "0");
}

interface Vault extends AnalyticsSnapshot {
  entities: (GraphEntity & { tags: string[] })[];
  relations: { id: string; sourceId: string; targetId: string; type: string; privacy: string }[];
  ledgerAccounts: AccountInput[];
  transactions: Transaction[];
  financeRecords: FinanceRecord[];
}

function build_vault(scale: number): Vault {
  const accounts: AccountInput[] = [
    { id: "cash", name: "现金", kind: "ASSET", asset: "CNY" },
    { id: "food", name: "餐饮", kind: "EXPENSE" },
    { id: "hosting", name: "服务器", kind: "EXPENSE" },
    { id: "sales", name: "销售", kind: "INCOME" },
  ];
  const n_entities = FULL.entities * scale;
  const entities = Array.from({ length: n_entities }, (_, i) => ({
    id: `e${i}`,
    name: `Entity ${i}`,
    category: i % 10 === 0 ? "Project" : "Server",
    status: "ACTIVE",
    privacy: i % 50 === 0 ? "SECRET" : "PRIVATE",
    tags: i % 7 === 0 ? ["📌 主用"] : [],
  }));
  const relations = Array.from({ length: FULL.relations * scale }, (_, i) => ({
    id: `r${i}`,
    sourceId: `e${i % n_entities}`,
    targetId: `e${(i * 7 + 3) % n_entities}`,
    type: i % 3 === 0 ? "RELATED_TO" : "HOSTED_ON",
    privacy: "PRIVATE",
  }));
  const transactions: Transaction[] = Array.from({ length: FULL.transactions * scale }, (_, i) => {
    const day = `${MONTH}-${pad((i % 28) + 1, 2)}`;
    const income = i % 5 === 0;
    return {
      id: `t${i}`,
      occurredAt: day,
      kind: income ? "INCOME" : "SPEND",
      legs: income
        ? [
            { accountId: "cash", money: { amount: "100.00", asset: "CNY" } },
            { accountId: "sales", money: { amount: "-100.00", asset: "CNY" }, projectId: `e${(i % (n_entities / 10)) * 10}` },
          ]
        : [
            { accountId: "cash", money: { amount: "-12.00", asset: "CNY" } },
            { accountId: i % 2 ? "food" : "hosting", money: { amount: "12.00", asset: "CNY" }, projectId: `e${(i % (n_entities / 10)) * 10}` },
          ],
      note: `第${i}笔`,
      source: {},
      idempotencyKey: `k${i}`,
      createdAt: `${day}T${pad(i % 24, 2)}:00:00.000Z`,
      privacy: "PRIVATE",
      ...(i % 97 === 1 ? { reversalOf: `t${i - 1}` } : {}),
    };
  });
  const financeRecords = Array.from({ length: FULL.reconciliations * scale }, (_, i) => ({
    id: `rec${i}`,
    type: "reconciliation" as const,
    accountId: "cash",
    date: `${MONTH}-${pad((i % 28) + 1, 2)}`,
    balance: { amount: "0.00", asset: "CNY" },
    createdAt: `${MONTH}-${pad((i % 28) + 1, 2)}T12:00:00.000Z`,
  }));
  return { entities, relations, ledgerAccounts: accounts, transactions, financeRecords, allocationRules: [] };
}

/** What the ledger page derives from a snapshot on every change, for the list tab. */
function ledger_page_values(vault: Vault): void {
  const list = ledger_list(vault, { from: `${MONTH}-01`, to: `${MONTH}-31`, search: "笔", account_id: "", project_id: "" });
  const accounts = new Map(vault.ledgerAccounts.map((account) => [account.id, account]));
  const marks = backdated_ids(vault);
  const reversed = reversed_ids(vault);
  for (const row of row_window(list, 0).rows) {
    row_amount_text(accounts, row);
    marks.has(row.id);
    reversed.has(row.id);
  }
}

export function main(): void {
  const sizes: Size<Vault>[] = [
    { label: "25%", input: build_vault(0.25) },
    { label: "100%", input: build_vault(1) },
  ];
  const rounds = 7;
  report("ledger page values", sizes, measure(sizes, ledger_page_values, rounds), 5);
  report("backdated marks", sizes, measure(sizes, (vault) => backdated_ids(vault), rounds), 5);
  report("flow chart", sizes, measure(sizes, (vault) => flow_chart(vault, MONTH, "CNY"), rounds), 5);
  report("build_graph_data", sizes, measure(sizes, (vault) => build_graph_data(vault), rounds), 5);
}
