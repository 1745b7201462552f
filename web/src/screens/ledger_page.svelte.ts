// The ledger page's state that outlives a tab, in parts that the page makes
// once and puts into its context, so that each tab takes the parts it uses:
// the frame (the month shown or the last seven days, the one form open above
// the tabs, the page's error line, and saving and staging through it, so a
// refusal shows on this page instead of the shell's error line); the books
// (the snapshot's views for the period shown); the 流水 list with its search,
// filters, sentence and chosen entry; the entry being written; the ledger
// settings as edited; and what 回顾 and 项目 hold half-typed, so leaving a tab
// and coming back loses nothing.
import { createContext, untrack } from "svelte";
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

/** The frame around the tabs: the period shown, the open form and the page's error line. */
export class LedgerFrame {
  private readonly core: PageCore;
  private readonly ledger: Ledger;

  month = $state("");
  seven_days = $state(false);
  form = $state<LedgerForm>("");
  error = $state("");
  period = $derived(this.seven_days ? { from: add_days(today(), -6), to: today() } : { from: `${this.month}-01`, to: month_end(this.month) });

  constructor(core: PageCore, ledger: Ledger) {
    this.core = core;
    this.ledger = ledger;
    this.month = core.month;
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
}

/** The snapshot as the tabs read it: the shown accounts and entities, the preferences, the period's profit. */
export class LedgerBooks {
  private readonly core: PageCore;
  private readonly frame: LedgerFrame;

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
  result = $derived.by(() => compute_project_profit(this.finance, this.frame.period.from, this.frame.period.to));

  constructor(core: PageCore, frame: LedgerFrame) {
    this.core = core;
    this.frame = frame;
  }
}

/** The 流水 tab's list: its search and filters, the sentence being written and the chosen entry. */
export class TransactionList {
  private readonly frame: LedgerFrame;
  private readonly books: LedgerBooks;

  search = $state("");
  filter_account = $state("");
  filter_project = $state("");
  sentence = $state("");
  selected_tx = $state("");
  list = $derived.by(() =>
    ledger_list(this.books.snapshot, { ...this.frame.period, search: this.search, account_id: this.filter_account, project_id: this.filter_project }),
  );

  constructor(frame: LedgerFrame, books: LedgerBooks) {
    this.frame = frame;
    this.books = books;
  }
}

/** The ledger settings as edited; the fields follow the preferences record whenever it changes. */
export class LedgerSettings {
  settings_form = $state<SettingsForm>({ lot_method: "FIFO", show_entries: false, reserve_percent: 0, reserve_account: "" });

  constructor(books: LedgerBooks) {
    $effect(() => {
      const record = books.preferences;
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
}

/** The entry being written in the form above the tabs. */
export class EntryDraft {
  private readonly frame: LedgerFrame;
  private readonly books: LedgerBooks;
  private readonly transactions: TransactionList;

  entry = $state<EntryFields>(blank_entry("SPEND"));

  constructor(frame: LedgerFrame, books: LedgerBooks, transactions: TransactionList) {
    this.frame = frame;
    this.books = books;
    this.transactions = transactions;
  }

  /**
   * Opens the entry form on a kind, with preset fields. The accounts the
   * form had stay where they still fit; otherwise they are taken from the
   * latest such entry in the list.
   */
  open_entry(kind: TransactionKind = this.entry.kind, preset: Partial<EntryFields> = {}): void {
    const entry = { ...this.entry, ...preset, kind };
    const candidates = list_candidate_accounts(this.books.snapshot, entry.currency);
    const latest = this.transactions.list.find((transaction) => transaction.kind === kind && !transaction.reversalOf && !is_secret(transaction));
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
    entry.fee_category = this.books.active_accounts.find((account) => account.kind === "EXPENSE" && account.name === "手续费")?.id ?? "";
    this.entry = entry;
    this.frame.form = "entry";
  }
}

/** What 回顾 holds typed: the question and its answer, and the budget form. */
export class ReviewDraft {
  query_text = $state("");
  last_query = $state<LedgerQuery | null>(null);
  budget_amount = $state("");
  budget_currency = $state("CNY");
  budget_project = $state("");
}

/** What 项目 holds typed: the allocation form. */
export class AllocationDraft {
  allocation_resource = $state("");
  allocation_date = $state(today());
  allocation_rows = $state<{ project: string; percent: number }[]>([{ project: "", percent: 100 }]);
}

export const [use_ledger_frame, provide_ledger_frame] = createContext<LedgerFrame>();
export const [use_ledger_books, provide_ledger_books] = createContext<LedgerBooks>();
export const [use_transaction_list, provide_transaction_list] = createContext<TransactionList>();
export const [use_ledger_settings, provide_ledger_settings] = createContext<LedgerSettings>();
export const [use_entry_draft, provide_entry_draft] = createContext<EntryDraft>();
export const [use_review_draft, provide_review_draft] = createContext<ReviewDraft>();
export const [use_allocation_draft, provide_allocation_draft] = createContext<AllocationDraft>();

/** Makes the page's parts and puts each into the context of the calling component (the ledger page). */
export function provide_ledger_page(core: PageCore, ledger: Ledger): { frame: LedgerFrame; books: LedgerBooks; entry: EntryDraft } {
  const frame = provide_ledger_frame(new LedgerFrame(core, ledger));
  const books = provide_ledger_books(new LedgerBooks(core, frame));
  const transactions = provide_transaction_list(new TransactionList(frame, books));
  provide_ledger_settings(new LedgerSettings(books));
  const entry = provide_entry_draft(new EntryDraft(frame, books, transactions));
  provide_review_draft(new ReviewDraft());
  provide_allocation_draft(new AllocationDraft());
  return { frame, books, entry };
}
