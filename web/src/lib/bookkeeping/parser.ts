// Short sentences about money turned into bookings by rules alone, with no
// model: "午餐22.5，打车14.7" gives two expenses, "从招行转到支付宝 500 元" a
// transfer, "撤销刚才那笔" a reversal of the latest booking. The sentence is
// cut into clauses; each clause with exactly one amount becomes one booking,
// and whatever a clause leaves open goes into the proposal's uncertainty
// while the other clauses go on. A clause that only plans (打算, a reminder,
// a time after the reference date) books nothing: it is no payment made, and
// the reading says it met one, so the caller can ask a model for the rest.
// A text that speaks of no money at all is declined (none), so the caller can
// ask a model instead.
import {
  build_entry_transaction,
  new_ledger_id,
  normalize_amount,
  today,
  type Account,
  type FinanceActionInput,
  type Money,
  type Transaction,
  type TransactionKind,
} from "../money";
import { OTHER_INCOME, guess_expense_category } from "./categories";
import { money_in_text } from "./currency";
import { page_check_amount_evidence } from "./evidence";
import { NameFinder } from "./name_finder";
import type { PageProposal } from "./proposal";
import { AccountBook, proposed_accounts, resolve_in_book } from "./resolve";
import { UNASSIGNED_ACCOUNT_NAME } from "./accounts";
import { is_secret } from "../records/records.ts";
import type { BookEntity, BookSnapshot } from "./types";

const TRIGGER_WORDS = [
  "记账", "花了", "支出", "付了", "支付", "续费", "收入", "收款", "收到", "转账", "转入", "转出",
  "转到", "转给", "转至", "没付", "未付", "撤销刚才", "冲正", "早餐", "午餐", "晚餐", "早饭", "午饭", "晚饭", "打车", "车费",
];
const REVERSAL_WORDS = ["撤销刚才", "冲正"];
const REVERSAL_REFUSALS = ["不要", "别", "不撤销", "不冲正"];
const DENIAL_WORDS = [
  "没付", "没有付", "没花", "没有花", "没转", "没有转", "没收到", "没有收到",
  "不要", "别记", "取消记", "未付", "未收",
];
/** Words of a clause that only plans or asks to be reminded. */
const PLAN_WORDS = ["打算", "计划", "准备", "提醒"];
/** Words that name a time after the reference date (下周 covers 下周一 to 下周日). */
const LATER_WORDS = ["明天", "后天", "下周", "下个月", "下月", "明年"];
const TRADING_WORDS = ["交易", "买入", "卖出", "涨到", "跌到"];
const BOOKING_WORDS = ["花了", "付了", "支出", "收入"];
const INCOME_WORDS = ["收入", "收款", "收到"];
const TRANSFER_WORDS = ["转账", "转入", "转出"];
const PAYMENT_WORDS = ["支付宝", "微信", "现金"];
const PROJECT_CATEGORIES = new Set(["Project"]);
const RESOURCE_CATEGORIES = new Set(["Subscription", "Server", "Domain", "AI Provider Account"]);

const TAXI = "打车";
const TAXI_CATEGORY = "出行";
/** 打车两次: a count of rides, no amount; later ordinal clauses are those rides. */
const TAXI_COUNT = /打车[^0-9]*次\s*$/;
const ORDINAL_START = /^\s*第[一二两三四五六七八九十0-9]+次/;
const ORDINALS = /第[一二两三四五六七八九十0-9]+次/g;
const MONTHS_AND_DAYS = /[0-9]{4}-[0-9]{2}(?:-[0-9]{2})?/g;
const DAY = /[0-9]{4}-[0-9]{2}-[0-9]{2}/;
const CURRENCY_CODE = /(?<![A-Za-z0-9])(?:USD|HKD|JPY|EUR|BTC|ETH|USDT|TWD|SGD|GBP|AUD|CAD|KRW)(?![A-Za-z0-9])/i;
const ASCII_NUMBER = /[0-9]+(?:\.[0-9]+)?/g;
const ASCII_DIGIT = /[0-9]/;
/** 2027-08 and 2027-08-15: a month, or a day when the day follows. */
const DASHED_DATE = /(?<![0-9])([0-9]{4})-([0-9]{2})(?:-([0-9]{2}))?(?![0-9])/g;
/** 2027 年 8 月 and 2027 年 8 月 15 日. */
const YEAR_MONTH_DATE = /(?<![0-9])([0-9]{4})\s*年\s*([0-9]{1,2})\s*月(?:\s*([0-9]{1,2})\s*日)?/g;
/** 8 月 15 日, in the reference year. */
const MONTH_DAY_DATE = /(?<![0-9])([0-9]{1,2})\s*月\s*([0-9]{1,2})\s*日/g;
const WHITE_SPACE = /\s/;

export const NO_REVERSIBLE_TEXT = "没有可冲正的流水";
export const SEVERAL_AMOUNTS_TEXT = "一句有多笔金额，请拆开或用表单核对";
export const MISSING_AMOUNT_TEXT = "请补充金额与币种";
export const TRANSFER_UNCLEAR_TEXT = "请明确从哪个账户转到哪个账户";
export const SEVERAL_ACCOUNTS_TEXT = "这笔用了多个账户，请在预览中选择";
export const TARGET_UNCLEAR_TEXT = "项目或资源不唯一，请拆开录入";

const includes_any = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

/**
 * The clauses of a text: cut at "，", "。", "；", ";", line breaks, and at ","
 * unless three digits and then a non-digit (or the end) follow it, so that
 * thousands separators stay inside their amount. Empty clauses are dropped.
 */
export function split_clauses(text: string): string[] {
  const clauses: string[] = [];
  let start = 0;
  const cut = (at: number) => {
    if (at > start) clauses.push(text.slice(start, at));
    start = at + 1;
  };
  for (let at = 0; at < text.length; at += 1) {
    const character = text[at];
    if (character === "，" || character === "。" || character === "；" || character === ";") cut(at);
    else if (character === "\n" || character === "\r") cut(at);
    else if (character === ",") {
      const group = text.slice(at + 1, at + 4);
      const separator = /^[0-9]{3}$/.test(group) && !ASCII_DIGIT.test(text[at + 4] ?? "");
      if (!separator) cut(at);
    }
  }
  cut(text.length);
  return clauses;
}

function day_before(date: string): string {
  const [year = 0, month = 1, day = 1] = date.split("-").map(Number);
  const moment = new Date(0);
  moment.setUTCFullYear(year, month - 1, day - 1);
  return moment.toISOString().slice(0, 10);
}

/**
 * Where a name may start after a turn of money in the clause: just after each
 * 到, 至, 入 or 给 that follows a 转 at or after `from`, white space skipped.
 * Clauses hold no 。, ； or ; (they cut clauses), so any other text may stand
 * between the 转 and its 到.
 */
function turn_targets(clause: string, from: number): number[] {
  const targets: number[] = [];
  let seen_turn = false;
  for (let at = from; at < clause.length; at += 1) {
    const character = clause[at] ?? "";
    if (character === "转") {
      seen_turn = true;
    } else if (seen_turn && "到至入给".includes(character)) {
      let after = at + 1;
      while (after < clause.length && WHITE_SPACE.test(clause[after] ?? "")) after += 1;
      targets.push(after);
    }
  }
  return targets;
}

/** Whether the clause holds `from`, then 转, then one of 到至入给, optional white space and `to`. */
function transfers_between(clause: string, from: string, to: string): boolean {
  const start = clause.indexOf(from);
  if (start < 0) return false;
  return turn_targets(clause, start + from.length).some((at) => clause.startsWith(to, at));
}

/**
 * Whether the clause turns money to a fund: 转, then 到, 至, 入 or 给 and one
 * of the fund names. "转到支付宝" moves money between the user's own funds;
 * "转给房东" pays a person.
 */
function turns_to_fund(clause: string, fund_names: readonly string[]): boolean {
  const names = fund_names.filter((name) => name.length > 0);
  return turn_targets(clause, 0).some((at) => names.some((name) => clause.startsWith(name, at)));
}

/** A date a clause writes out: a month, or a day of it. */
interface WrittenDate {
  year: number;
  month: number;
  day?: number;
}

/**
 * The dates of a clause written YYYY-MM-DD, YYYY-MM, "YYYY 年 M 月" (with or
 * without "D 日") and "M 月 D 日", the last in the reference year.
 */
function written_dates(clause: string, reference_year: number): WrittenDate[] {
  const text = clause.normalize("NFKC");
  const date = (year: number, month: string | undefined, day: string | undefined): WrittenDate => ({
    year,
    month: Number(month),
    ...(day === undefined ? {} : { day: Number(day) }),
  });
  return [
    ...[...text.matchAll(DASHED_DATE)].map((match) => date(Number(match[1]), match[2], match[3])),
    ...[...text.matchAll(YEAR_MONTH_DATE)].map((match) => date(Number(match[1]), match[2], match[3])),
    // The "M 月 D 日" of a full "YYYY 年 M 月 D 日" was read with its year above.
    ...[...text.replace(YEAR_MONTH_DATE, " ").matchAll(MONTH_DAY_DATE)].map((match) => date(reference_year, match[1], match[2])),
  ];
}

/**
 * Whether a written date falls after the reference date: a day after it, or
 * a month that begins after the reference month. A text that is no real
 * date (13 月, 2 月 30 日) falls nowhere.
 */
function falls_after(written: WrittenDate, reference_date: string): boolean {
  const moment = new Date(0);
  moment.setUTCFullYear(written.year, written.month - 1, written.day ?? 1);
  const real =
    written.month >= 1 &&
    moment.getUTCFullYear() === written.year &&
    moment.getUTCMonth() === written.month - 1 &&
    moment.getUTCDate() === (written.day ?? 1);
  if (!real) return false;
  const day = moment.toISOString().slice(0, 10);
  return written.day === undefined ? day.slice(0, 7) > reference_date.slice(0, 7) : day > reference_date;
}

/**
 * Whether the clause names a time after the reference date: a word such as
 * 明天 or 下个月, or a written date that falls after it.
 */
export function names_later_time(clause: string, reference_date: string): boolean {
  if (includes_any(clause, LATER_WORDS)) return true;
  const reference_year = Number(reference_date.slice(0, 4));
  return written_dates(clause, reference_year).some((written) => falls_after(written, reference_date));
}

/** How many amounts the clause holds, and the amount when it holds exactly one. */
interface ClauseAmounts {
  count: number;
  amount?: Money;
}

/** The clause's amounts: money with a currency word, else its bare numbers, read as CNY. */
function clause_amounts(clause: string): ClauseAmounts {
  const money = money_in_text(clause);
  if (money.length > 0 || CURRENCY_CODE.test(clause)) return { count: money.length, amount: money[0] };
  const bare = clause.normalize("NFKC").replace(ORDINALS, " ").replace(MONTHS_AND_DAYS, " ");
  const numbers = bare.match(ASCII_NUMBER) ?? [];
  const [only] = numbers;
  // A single number with more decimals than CNY has makes the whole parse fail.
  return numbers.length === 1 && only !== undefined
    ? { count: 1, amount: normalize_amount(only, "CNY") }
    : { count: numbers.length };
}

/** The indexes one parse needs for the amount's asset, built at its first use. */
interface AssetBook {
  book: AccountBook;
  names: NameFinder<Account>;
}

class ParseContext {
  readonly actions: FinanceActionInput[] = [];
  readonly uncertainty = new Set<string>();
  private readonly books = new Map<string, AssetBook>();
  readonly projects: NameFinder<BookEntity>;
  readonly resources: NameFinder<BookEntity>;

  constructor(readonly snapshot: BookSnapshot) {
    const visible = (snapshot.entities ?? []).filter((entity) => !is_secret(entity));
    this.projects = new NameFinder(
      visible.filter((entity) => PROJECT_CATEGORIES.has(entity.category)),
      (entity) => entity.name,
    );
    this.resources = new NameFinder(
      visible.filter((entity) => RESOURCE_CATEGORIES.has(entity.category)),
      (entity) => entity.name,
    );
  }

  for_asset(asset: string): AssetBook {
    let found = this.books.get(asset);
    if (!found) {
      const book = new AccountBook(this.snapshot, asset);
      const usable = book.candidates.filter((account) => account.asset === undefined || account.asset === asset);
      found = { book, names: new NameFinder(usable, (account) => account.name) };
      this.books.set(asset, found);
    }
    return found;
  }

  is_known(account: Account, book: AccountBook): boolean {
    return book.stored_ids.has(account.id) || proposed_accounts(this.actions).some((p) => p.id === account.id);
  }
}

/**
 * Income by its words; a transfer by its words or by a turn of money to one
 * of the clause's funds (its named asset and liability accounts, or 支付宝,
 * 微信 or 现金); any other booking is a spend.
 */
function kind_of(clause: string, funds: readonly Account[]): TransactionKind {
  if (includes_any(clause, INCOME_WORDS)) return "INCOME";
  if (includes_any(clause, TRANSFER_WORDS)) return "TRANSFER";
  if (turns_to_fund(clause, [...funds.map((fund) => fund.name), ...PAYMENT_WORDS])) return "TRANSFER";
  return "SPEND";
}

/**
 * Why a clause books nothing before its amounts are read: it only plans (a
 * plan word, a reminder, a time after the reference date), it denies, or it
 * speaks of trading without a booking word. Planning is looked for first, so
 * "不要提醒我" counts as a plan.
 */
function skip_reason(clause: string, reference_date: string): "plan" | "denial" | "trading" | undefined {
  if (includes_any(clause, PLAN_WORDS) || names_later_time(clause, reference_date)) return "plan";
  if (includes_any(clause, DENIAL_WORDS)) return "denial";
  if (includes_any(clause, TRADING_WORDS) && !includes_any(clause, BOOKING_WORDS)) return "trading";
  return undefined;
}

/** The booking of one clause, or nothing when the clause leaves it open. */
function book_clause(context: ParseContext, clause: string, note: string, reference_date: string): void {
  const { count, amount } = clause_amounts(clause);
  if (count !== 1 || amount === undefined) {
    if (count === 0 && !ASCII_DIGIT.test(clause.normalize("NFKC"))) return;
    context.uncertainty.add(count > 1 ? SEVERAL_AMOUNTS_TEXT : MISSING_AMOUNT_TEXT);
    return;
  }

  const { book, names } = context.for_asset(amount.asset);
  const named = names.find(clause);
  const funds = named.filter(
    (account) =>
      (account.kind === "ASSET" || account.kind === "LIABILITY") &&
      !named.some((other) => other.name !== account.name && other.name.includes(account.name)),
  );
  const kind = kind_of(clause, funds);

  let paying: Account;
  let counter: Account;
  if (kind === "TRANSFER") {
    const [first, second] = funds;
    const forward = first && second && funds.length === 2 && transfers_between(clause, first.name, second.name);
    const backward = first && second && funds.length === 2 && transfers_between(clause, second.name, first.name);
    if (!first || !second || forward === backward) {
      context.uncertainty.add(TRANSFER_UNCLEAR_TEXT);
      return;
    }
    [paying, counter] = forward ? [first, second] : [second, first];
    // Named accounts are proposed as they are: a derived account keeps its placeholder id.
    for (const account of [paying, counter]) {
      if (!context.is_known(account, book)) context.actions.push({ type: "account.add", account });
    }
  } else {
    if (funds.length > 1) {
      context.uncertainty.add(SEVERAL_ACCOUNTS_TEXT);
      return;
    }
    const category_kind = kind === "INCOME" ? "INCOME" : "EXPENSE";
    const category_name = kind === "INCOME" ? OTHER_INCOME : guess_expense_category(note);
    const category =
      named.find((account) => account.kind === category_kind) ??
      book
        .with_name(category_name)
        .find(
          (account) =>
            account.kind === category_kind && (account.asset === undefined || account.asset === amount.asset),
        );
    const paying_key = funds[0]?.id ?? PAYMENT_WORDS.find((word) => clause.includes(word)) ?? "";
    paying = resolve_in_book(book, context.actions, paying_key, "ASSET", UNASSIGNED_ACCOUNT_NAME);
    counter = resolve_in_book(book, context.actions, category?.id ?? "", category_kind, category_name);
  }

  const projects = context.projects.find(clause);
  const resources = context.resources.find(clause);
  if (projects.length > 1 || resources.length > 1) {
    context.uncertainty.add(TARGET_UNCLEAR_TEXT);
    return;
  }

  const normalized = clause.normalize("NFKC");
  let date = DAY.exec(normalized)?.[0] ?? reference_date;
  if (clause.includes("昨天")) date = day_before(reference_date);

  const transaction = build_entry_transaction({
    kind,
    amount,
    accountId: paying.id,
    counterId: counter.id,
    date,
    note,
    projectId: projects[0]?.id,
    resourceId: resources[0]?.id,
  });
  context.actions.push({ type: "ledger.add", transaction, evidence: clause });
}

function reversal_proposal(snapshot: BookSnapshot, reference_date: string): PageProposal {
  const transactions = snapshot.transactions ?? [];
  const reversed = new Set(transactions.flatMap((transaction) => transaction.reversalOf ?? []));
  let latest: Transaction | undefined;
  for (let index = transactions.length - 1; index >= 0 && latest === undefined; index -= 1) {
    const candidate = transactions[index];
    if (candidate && candidate.reversalOf === undefined && !reversed.has(candidate.id) && !is_secret(candidate)) {
      latest = candidate;
    }
  }
  const actions: FinanceActionInput[] = latest
    ? [
        {
          type: "ledger.reverse",
          transactionId: latest.id,
          id: new_ledger_id("tx"),
          idempotencyKey: new_ledger_id("reverse"),
          occurredAt: reference_date,
        },
      ]
    : [];
  return proposal_of(actions, latest ? [] : [NO_REVERSIBLE_TEXT]);
}

function proposal_of(actions: FinanceActionInput[], uncertainty: string[]): PageProposal {
  return {
    financeActions: actions as PageProposal["financeActions"],
    entitiesToCreate: [],
    entitiesToUpdate: [],
    relationsToCreate: [],
    eventsToCreate: [],
    uncertainty,
  };
}

/** A sentence as the rules read it. */
export interface MoneyReading {
  proposal: PageProposal;
  /**
   * The clauses skipped because they only plan, ask for a reminder or name a
   * later time, trimmed, in the sentence's order: what the rules left unread.
   */
  planned: string[];
}

/**
 * The rules' reading of a sentence about money, or null when the text speaks
 * of none. Refusals (an amount the ledger cannot hold, an account that
 * cannot be told apart) end the whole parse with their message.
 */
export function read_money_sentence(
  text: string,
  snapshot: BookSnapshot,
  reference_date: string = today(),
): MoneyReading | null {
  if (!includes_any(text, TRIGGER_WORDS)) return null;
  if (includes_any(text, REVERSAL_WORDS) && !includes_any(text, REVERSAL_REFUSALS)) {
    return { proposal: reversal_proposal(snapshot, reference_date), planned: [] };
  }

  const context = new ParseContext(snapshot);
  let label = "";
  const planned: string[] = [];
  for (const clause of split_clauses(text)) {
    const skipped = skip_reason(clause, reference_date);
    if (skipped === "plan") planned.push(clause.trim());
    if (skipped) continue;
    if (TAXI_COUNT.test(clause)) {
      label = TAXI;
      continue;
    }
    let note = clause;
    if (ORDINAL_START.test(clause)) {
      note = `${label} ${clause}`;
    } else {
      label = guess_expense_category(clause) === TAXI_CATEGORY ? TAXI : "";
    }
    book_clause(context, clause, note, reference_date);
  }

  for (const warning of page_check_amount_evidence(context.actions, text)) context.uncertainty.add(warning);
  return { proposal: proposal_of(context.actions, [...context.uncertainty]), planned };
}

/** The proposal for a sentence about money, or null when the text speaks of none. */
export function parse_money_sentence(
  text: string,
  snapshot: BookSnapshot,
  reference_date: string = today(),
): PageProposal | null {
  return read_money_sentence(text, snapshot, reference_date)?.proposal ?? null;
}
