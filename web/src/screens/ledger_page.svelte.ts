// The ledger page's state that outlives a tab: the month shown (or the last
// seven days), the list's search and filters, the one form open above the
// tabs, the page's error line, the entry being written, the ledger
// settings as edited and what each tab holds typed or open. The tabs read the snapshot through the views of it
// kept here, and save and stage through it, so a refusal shows on this page
// instead of the shell's error line.
import { untrack } from "svelte";
import { is_secret, type Snapshot } from "../lib/records/records.ts";
import { add_days, compute_project_profit, month_end, type AnalyticsSnapshot, type LedgerQuery } from "../lib/analytics/index.ts";
import { list_candidate_accounts, type PageProposal } from "../lib/bookkeeping/index.ts";
import { account_labels, format_money, ledger_preferences, today, type Money, type TransactionKind } from "../lib/money/index.ts";
import { account_index, ledger_list } from "../lib/ledger/list.ts";
import type { EntryFields } from "../lib/ledger/changes.ts";
import type { Ledger } from "../lib/ui/ledger.svelte.ts";
import type { PageCore } from "../lib/ui/page_core.svelte.ts";

export type LedgerForm = "" | "entry" | "account" | "reconcile" | "business" | "allocation" | "budget";

export interface SettingsForm {
  lot_method: "FIFO" | "LIFO";
  show_entries: boolean;
  reserve_percent: number;
  reserve_account: string;
}

const RESOURCE_TYPES: readonly string[] = ["Subscription", "Server", "Domain", "AI Provider Account"];

export function blank_entry(kind: TransactionKind): EntryFields {
  return { kind, amount: "", currency: "CNY", account: "", counter: "", date: today(), note: "", payee: "", project: "", resource: "", order: "", fee: "", fee_category: "" };
}

/** A list of amounts, one per currency, or "—" for none. */
export function money_text(list: readonly Money[]): string {
  return list.length === 0 ? "—" : list.map(format_money).join(" · ");
}

type Candidate = ReturnType<typeof list_candidate_accounts>[number];

/** The accounts the entry's money can come from or go to: assets and liabilities in its currency. */
export function fund_choices(candidates: readonly Candidate[], entry: EntryFields): Candidate[] {
  return candidates.filter((account) => (account.kind === "ASSET" || account.kind === "LIABILITY") && account.asset === entry.currency);
}

/** The accounts on the entry's other side: its category, or the receiving account of a transfer. */
export function counter_choices(candidates: readonly Candidate[], entry: EntryFields): Candidate[] {
  const kinds = entry.kind === "TRANSFER" ? ["ASSET", "LIABILITY"] : entry.kind === "INCOME" ? ["INCOME"] : entry.kind === "OPENING" ? ["EQUITY"] : ["EXPENSE"];
  return candidates.filter((account) => account.id !== entry.account && (!account.asset || account.asset === entry.currency) && kinds.includes(account.kind));
}

export class LedgerPageState {
  private readonly core: PageCore;
  private readonly ledger: Ledger;

  month = $state("");
  seven_days = $state(false);
  search = $state("");
  filter_account = $state("");
  filter_project = $state("");
  form = $state<LedgerForm>("");
  error = $state("");
  entry = $state<EntryFields>(blank_entry("SPEND"));
  settings_form = $state<SettingsForm>({ lot_method: "FIFO", show_entries: false, reserve_percent: 0, reserve_account: "" });
  // What a tab holds half-typed or open stays here too, so leaving a tab
  // and coming back loses nothing: 流水's sentence and open entry, 回顾's
  // question and its answer and the budget form, 项目's allocation form.
  sentence = $state("");
  selected_tx = $state("");
  query_text = $state("");
  last_query = $state<LedgerQuery | null>(null);
  budget_amount = $state("");
  budget_currency = $state("CNY");
  budget_project = $state("");
  allocation_resource = $state("");
  allocation_date = $state(today());
  allocation_rows = $state<{ project: string; percent: number }[]>([{ project: "", percent: 100 }]);

  snapshot = $derived.by(() => this.core.snapshot);
  finance = $derived<AnalyticsSnapshot>(this.snapshot);
  all_accounts = $derived(this.snapshot.ledgerAccounts ?? []);
  visible_accounts = $derived(this.all_accounts.filter((account) => !is_secret(account)));
  active_accounts = $derived(this.visible_accounts.filter((account) => !account.archived));
  /** Each shown account's name, with its currency where another account bears the same name. */
  account_names = $derived(account_labels(this.visible_accounts));
  /** The same, archived accounts marked, for the lists that hold them beside the live ones. */
  account_filter_names = $derived(account_labels(this.visible_accounts, { mark_archived: true }));
  accounts_by_id = $derived(account_index(this.all_accounts));
  visible_entities = $derived(this.snapshot.entities.filter((entity) => !is_secret(entity)));
  projects = $derived(this.visible_entities.filter((entity) => entity.category === "Project"));
  resources = $derived(this.visible_entities.filter((entity) => RESOURCE_TYPES.includes(entity.category)));
  orders = $derived(this.visible_entities.filter((entity) => entity.category === "Order"));
  preferences = $derived(ledger_preferences(this.snapshot));
  period = $derived(this.seven_days ? { from: add_days(today(), -6), to: today() } : { from: `${this.month}-01`, to: month_end(this.month) });
  result = $derived(compute_project_profit(this.finance, this.period.from, this.period.to));
  list = $derived(
    ledger_list(this.snapshot, { ...this.period, search: this.search, account_id: this.filter_account, project_id: this.filter_project }),
  );

  constructor(core: PageCore, ledger: Ledger) {
    this.core = core;
    this.ledger = ledger;
    this.month = core.month;
    // The settings fields follow the preferences record whenever it changes.
    $effect(() => {
      const record = this.preferences;
      untrack(() => {
        this.settings_form = {
          lot_method: record?.lotMethod ?? "FIFO",
          show_entries: record?.showEntries ?? false,
          reserve_percent: Math.round((record?.taxRate ?? 0) * 10000) / 100,
          reserve_account: record?.reserveAccountId ?? "",
        };
      });
    });
  }

  /** Checks and saves a changed copy; the open form closes once it is saved. */
  async save(copy: Snapshot, checked = true): Promise<boolean> {
    const ok = await this.ledger.save(copy, checked);
    this.take_error();
    if (ok) this.form = "";
    return ok;
  }

  async stage(text: string, proposal: PageProposal): Promise<void> {
    await this.ledger.stage(text, proposal);
    this.take_error();
  }

  /** A failed action's text shows on this page, above its content, instead of the shell's error line. */
  take_error(): void {
    this.error = this.core.error;
    this.core.close_error();
  }

  refuse(failure: unknown): void {
    this.error = failure instanceof Error ? failure.message : String(failure);
  }

  /**
   * Opens the entry form on a kind, with preset fields. The accounts the
   * form had stay where they still fit; otherwise they are taken from the
   * latest such entry in the list.
   */
  open_entry(kind: TransactionKind = this.entry.kind, preset: Partial<EntryFields> = {}): void {
    const entry = { ...this.entry, ...preset, kind };
    const candidates = list_candidate_accounts(this.snapshot, entry.currency);
    const latest = this.list.find((transaction) => transaction.kind === kind && !transaction.reversalOf && !is_secret(transaction));
    const fund_ids = fund_choices(candidates, entry).map((account) => account.id);
    if (!fund_ids.includes(entry.account)) {
      const id = latest?.legs[0]?.accountId ?? "";
      entry.account = fund_ids.includes(id) ? id : "";
    }
    const counter_ids = counter_choices(candidates, entry).map((account) => account.id);
    if (!counter_ids.includes(entry.counter)) {
      const id = latest?.legs[1]?.accountId ?? "";
      entry.counter = counter_ids.includes(id) ? id : "";
    }
    entry.fee_category = this.active_accounts.find((account) => account.kind === "EXPENSE" && account.name === "手续费")?.id ?? "";
    this.entry = entry;
    this.form = "entry";
  }
}
