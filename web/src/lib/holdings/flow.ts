// The money view's two models for one month and one currency: the flow chart
// (income accounts → projects → cost accounts, as bands between stacked bars)
// and the graph-mode data (allocation shares as extra ALLOCATED_TO relations,
// and a money weight per entity). Amounts stay BigInt minor units up to the
// drawing's integer scale, since an 18-decimal asset overflows a double; the
// drawing's lengths are whole hundredths of a unit (two decimals).
import {
  compute_project_profit,
  fixed_costs,
  allocation_for,
  in_period,
  month_end,
  type AnalyticsSnapshot,
} from "../analytics/index.ts";
import { allocation_date } from "../analytics/profit.ts";
import { format_money, from_minor_units, to_minor_units, type Money } from "../money/index.ts";
import { is_secret } from "../records/records.ts";

export interface FlowNode {
  id: string;
  label: string;
  x: number;
  y: number;
  height: number;
}

export interface FlowPath {
  from: string;
  to: string;
  amount: bigint;
  h: number;
  d: string;
}

export interface FlowChart {
  nodes: FlowNode[];
  paths: FlowPath[];
  width: number;
  height: number;
}

export const FLOW_WIDTH = 1000;
const COLUMN_X: Readonly<Record<string, number>> = { i: 60, p: 440, e: 820 };
const BAR_WIDTH = 14;
const TOP = 40;
const GAP = 28;

function column_of(id: string): number {
  return COLUMN_X[id.slice(0, 1)] ?? 0;
}

/** The month's flows in minor units, summed per pair of nodes, in order of first occurrence. */
function month_flows(snapshot: AnalyticsSnapshot, month: string, currency: string): Map<string, { from: string; to: string; amount: bigint }> {
  const accounts = new Map<string, { kind: string; privacy?: string | undefined }>();
  for (const account of snapshot.ledgerAccounts ?? []) if (!accounts.has(account.id)) accounts.set(account.id, account);
  const flows = new Map<string, { from: string; to: string; amount: bigint }>();
  const add = (from: string, to: string, amount: bigint) => {
    const key = `${from}\u0000${to}`;
    const flow = flows.get(key);
    if (flow) flow.amount += amount;
    else flows.set(key, { from, to, amount });
  };
  const first = `${month}-01`;
  const last = month_end(month);
  for (const transaction of snapshot.transactions ?? []) {
    if (is_secret(transaction) || !in_period(transaction, first, last)) continue;
    for (const leg of transaction.legs) {
      if (leg.money.asset !== currency) continue;
      const account = accounts.get(leg.accountId);
      if (!account || is_secret(account)) continue;
      if (account.kind !== "INCOME" && account.kind !== "EXPENSE") continue;
      const parts: { project: string; amount: bigint }[] = [];
      if (leg.projectId !== undefined) {
        parts.push({ project: leg.projectId, amount: to_minor_units(leg.money) });
      } else if (account.kind === "EXPENSE" && leg.resourceId !== undefined) {
        const split = allocation_for(snapshot, leg.resourceId, allocation_date(snapshot, transaction), leg.money);
        for (const share of split.shares) parts.push({ project: share.projectId, amount: to_minor_units(share.amount) });
        parts.push({ project: "idle", amount: to_minor_units(split.idle) });
      } else {
        parts.push({ project: "unassigned", amount: to_minor_units(leg.money) });
      }
      for (const part of parts) {
        if (account.kind === "INCOME") add(`i:${leg.accountId}`, `p:${part.project}`, -part.amount);
        else add(`p:${part.project}`, `e:${leg.accountId}`, part.amount);
      }
    }
  }
  return flows;
}

/** Each node's label: its account's name, or its project's unless that is secret; the first record of an id names it. */
function node_labels(snapshot: AnalyticsSnapshot, ids: readonly string[]): Map<string, string> {
  const is_account = (id: string) => id.startsWith("i:") || id.startsWith("e:");
  const accounts = new Map<string, string>();
  for (const account of snapshot.ledgerAccounts ?? []) if (!accounts.has(account.id)) accounts.set(account.id, account.name);
  // The projects are looked up in one pass over the vault, not by a search of
  // the whole vault per node, which grows with nodes times entities.
  const wanted = new Set(ids.filter((id) => !is_account(id)).map((id) => id.slice(2)));
  const projects = new Map<string, { name: string; privacy: string }>();
  for (const entity of snapshot.entities ?? []) if (wanted.has(entity.id) && !projects.has(entity.id)) projects.set(entity.id, entity);
  const label = (id: string): string => {
    const rest = id.slice(2);
    if (is_account(id)) return accounts.get(rest) ?? "";
    if (rest === "idle") return "闲置容量";
    const entity = projects.get(rest);
    return entity && !is_secret(entity) ? entity.name : "未分配";
  };
  return new Map(ids.map((id) => [id, label(id)]));
}

export function flow_chart(snapshot: AnalyticsSnapshot, month: string, currency: string): FlowChart {
  const flows = [...month_flows(snapshot, month, currency).values()].filter((flow) => flow.amount > 0n);
  const order: string[] = [];
  const inflow = new Map<string, bigint>();
  const outflow = new Map<string, bigint>();
  for (const flow of flows) {
    for (const id of [flow.from, flow.to]) if (!inflow.has(id)) {
      order.push(id);
      inflow.set(id, 0n);
      outflow.set(id, 0n);
    }
    outflow.set(flow.from, (outflow.get(flow.from) ?? 0n) + flow.amount);
    inflow.set(flow.to, (inflow.get(flow.to) ?? 0n) + flow.amount);
  }
  const value = new Map<string, bigint>();
  const column_totals = new Map<number, bigint>();
  for (const id of order) {
    const larger = (inflow.get(id) ?? 0n) > (outflow.get(id) ?? 0n) ? (inflow.get(id) ?? 0n) : (outflow.get(id) ?? 0n);
    value.set(id, larger);
    column_totals.set(column_of(id), (column_totals.get(column_of(id)) ?? 0n) + larger);
  }
  let scale = 1n;
  for (const total of column_totals.values()) if (total > scale) scale = total;
  // Heights are kept in hundredths of a unit: one integer division by the scale, then an
  // exact division by 100 when a coordinate is written out, so sums of heights stay exact.
  const hundredths = (amount: bigint) => Number((amount * 30000n) / scale);
  const units = (value: number) => value / 100;

  const next_y = new Map<number, number>();
  const stacked = order.map((id) => {
    const x = column_of(id);
    const y = next_y.get(x) ?? TOP * 100;
    const height = Math.max(400, hundredths(value.get(id) ?? 0n));
    next_y.set(x, y + height + GAP * 100);
    return { id, x, y, height };
  });
  const by_id = new Map(stacked.map((node) => [node.id, node]));
  const out_used = new Map<string, number>();
  const in_used = new Map<string, number>();
  const paths: FlowPath[] = flows.map((flow) => {
    const source = by_id.get(flow.from) as (typeof stacked)[number];
    const target = by_id.get(flow.to) as (typeof stacked)[number];
    const h = Math.max(100, hundredths(flow.amount));
    // Twice the band's middle, so half an odd width stays an integer until it is written out.
    const y0 = 2 * (source.y + (out_used.get(flow.from) ?? 0)) + h;
    const y1 = 2 * (target.y + (in_used.get(flow.to) ?? 0)) + h;
    out_used.set(flow.from, (out_used.get(flow.from) ?? 0) + h);
    in_used.set(flow.to, (in_used.get(flow.to) ?? 0) + h);
    const x = source.x;
    const x1 = target.x;
    const d = `M ${x + BAR_WIDTH} ${y0 / 200} C ${x + 180} ${y0 / 200}, ${x1 - 180} ${y1 / 200}, ${x1} ${y1 / 200}`;
    return { from: flow.from, to: flow.to, amount: flow.amount, h: units(h), d };
  });
  const labels = node_labels(snapshot, order);
  const nodes: FlowNode[] = stacked.map(({ id, x, y, height }) => ({ id, label: labels.get(id) ?? "", x, y: units(y), height: units(height) }));
  const height = units(Math.max(42000, ...stacked.map((node) => node.y + node.height + 4000)));
  return { nodes, paths, width: FLOW_WIDTH, height };
}

export interface MoneyWeight {
  label: string;
  weight: number;
  idle?: string;
}

export interface AllocationRelation {
  id: string;
  sourceId: string;
  targetId: string;
  type: "ALLOCATED_TO";
  note: string;
  privacy: "PRIVATE";
  createdAt: string;
}

export interface GraphMoney {
  relations: AllocationRelation[];
  money: Map<string, MoneyWeight>;
}

/** The share of a weight as display text: 0.5 → "50%", 0.3333 → "33.33%". */
function share_text(weight: number): string {
  return `${Number((weight * 100).toFixed(4))}%`;
}

export function graph_money(
  snapshot: AnalyticsSnapshot & { entities?: readonly { id: string; createdAt?: string; category: string; privacy: string; name: string }[] },
  month: string,
  currency: string,
): GraphMoney {
  const first = `${month}-01`;
  const costs = fixed_costs(snapshot, first);
  const relations: AllocationRelation[] = [];
  const amounts: { id: string; amount: Money; idle?: Money }[] = [];
  for (const row of costs.rows) {
    const rule = (snapshot.allocationRules ?? []).find((item) => item.id === row.allocation.ruleId);
    if (row.monthly.asset === currency && rule) {
      for (const share of rule.shares) {
        const part = row.allocation.shares.find((item) => item.projectId === share.projectId);
        if (share.weight === 0 || !part || to_minor_units(part.amount) === 0n) continue;
        relations.push({
          id: `allocation:${rule.id}:${share.projectId}`,
          sourceId: row.entity.id,
          targetId: share.projectId,
          type: "ALLOCATED_TO",
          note: share_text(share.weight),
          privacy: "PRIVATE",
          createdAt: (row.entity as { createdAt?: string }).createdAt ?? "",
        });
      }
    }
    if (!row.usage && row.monthly.asset === currency) amounts.push({ id: row.entity.id, amount: row.monthly, idle: row.allocation.idle });
  }
  const profit = compute_project_profit(snapshot, first, `${month}-31`, costs);
  for (const project of profit.projects) {
    const units =
      (project.direct.find((money) => money.asset === currency) ? to_minor_units(project.direct.find((money) => money.asset === currency) as Money) : 0n) +
      (project.allocated.find((money) => money.asset === currency)
        ? to_minor_units(project.allocated.find((money) => money.asset === currency) as Money)
        : 0n);
    amounts.push({ id: project.id, amount: from_minor_units(units, currency) });
  }
  let largest = 1n;
  for (const item of amounts) {
    const units = to_minor_units(item.amount);
    if (units > largest) largest = units;
  }
  const money = new Map<string, MoneyWeight>();
  for (const item of amounts) {
    const weight = Number((to_minor_units(item.amount) * 1000n) / largest) / 1000;
    money.set(item.id, { label: format_money(item.amount), weight, ...(item.idle ? { idle: format_money(item.idle) } : {}) });
  }
  return { relations, money };
}
