// What the rules read in a capture that its staged proposal leaves out. A
// model's proposal never books, so the bookings the rules find in the words
// are offered beside it, and added only when the user takes them (the rules
// cannot tell a monthly fee from a payment). A proposal that only books
// while the rules skipped plans or reminders names each skipped clause, so
// confirming it does not pass for having read the whole sentence.
import { read_money_sentence, type MoneyReading } from "../bookkeeping/index.ts";
import type { Capture, ProposalRecord, Snapshot } from "../records/records.ts";
import { copy_json } from "../money/index.ts";
import type { PageProposal } from "../records/proposal_schema.ts";
import { local_date } from "./dates.ts";
import { kind_name, shown_amount } from "./finance.ts";

/** The provider of the proposals the ledger page stages from its own sentence. */
export const LEDGER_PAGE_PROVIDER = "本地账本";

/**
 * The rules' reading of the capture's words at the capture's local date
 * ("明天" is the day after it was written), or null when they find no money.
 * A refusal (an amount the ledger cannot hold) ends it with its message.
 * Both the capture's first reading and the review card's read through here.
 */
export function read_capture_money(capture: Pick<Capture, "rawText" | "timestamp">, snapshot: Snapshot): MoneyReading | null {
  return read_money_sentence(capture.rawText, snapshot, local_date(capture.timestamp));
}

/** The capture's reading for the review card, null where the rules refuse the sentence. */
export function capture_rule_reading(capture: Pick<Capture, "rawText" | "timestamp">, snapshot: Snapshot): MoneyReading | null {
  try {
    return read_capture_money(capture, snapshot);
  } catch {
    return null;
  }
}

export interface BookingOffer {
  /** "规则还读出 {n} 笔记账：{summary}". */
  text: string;
  /** What 确认保存 asks while the offer is not taken: "规则读出的 {n} 笔记账尚未加入：{summary}". */
  question: string;
  reading: MoneyReading;
}

const books_nothing = (content: PageProposal) => (content.financeActions ?? []).length === 0;

/**
 * The rules' bookings offered for a proposal that books nothing, unless the
 * ledger page staged it (its sentence was read by these rules already, and
 * a fee conversion's words are no booking) or the rules book nothing either.
 * Each booking is summed up with the day it would be booked on.
 */
export function booking_offer(
  reading: MoneyReading | null,
  record: Pick<ProposalRecord, "provider">,
  content: PageProposal,
): BookingOffer | null {
  if (!reading || !books_nothing(content) || record.provider === LEDGER_PAGE_PROVIDER) return null;
  const entries = (reading.proposal.financeActions ?? []).flatMap((action) => (action.type === "ledger.add" ? [action.transaction] : []));
  if (entries.length === 0) return null;
  const summary = entries
    .map((entry) => {
      const money = entry.legs[0]?.money;
      return `${kind_name(entry.kind)} ${money?.asset ?? ""} ${shown_amount(money?.amount ?? "")} · ${entry.occurredAt}`;
    })
    .join("、");
  return {
    text: `规则还读出 ${entries.length} 笔记账：${summary}`,
    question: `规则读出的 ${entries.length} 笔记账尚未加入：${summary}`,
    reading,
  };
}

/**
 * "模型读作 {dates} 的计划" when the content's events fall after the
 * capture's local date, else "": said beside the offer, so that a plan the
 * model read (a renewal next week) is not taken for a payment made on the
 * capture's day unseen. A month or a year falls after it when it begins after
 * the capture's month or year.
 */
export function planned_event_line(content: PageProposal, capture: Pick<Capture, "timestamp">): string {
  const day = local_date(capture.timestamp);
  const later = content.eventsToCreate.map((event) => event.dueAt.slice(0, 10)).filter((due) => due !== "" && due > day.slice(0, due.length));
  const dates = [...new Set(later)];
  return dates.length > 0 ? `模型读作 ${dates.join("、")} 的计划` : "";
}

/**
 * The content with the offer taken: the rules' finance actions (with the
 * account additions they need) as its list, and each of the rules'
 * uncertainties it does not hold yet added to its own.
 */
export function take_booking_offer(content: PageProposal, offer: BookingOffer): PageProposal {
  const { financeActions = [], uncertainty } = offer.reading.proposal;
  const added = [...new Set(uncertainty)].filter((line) => !content.uncertainty.includes(line));
  return {
    ...content,
    financeActions: copy_json(financeActions) as PageProposal["financeActions"],
    uncertainty: [...content.uncertainty, ...added],
    numbersReviewed: false,
  };
}

function changes_graph(content: PageProposal): boolean {
  const lists = [
    content.entitiesToCreate,
    content.entitiesToUpdate,
    content.relationsToCreate,
    content.eventsToCreate,
    content.entitiesToDelete ?? [],
    content.relationsToDelete ?? [],
    content.eventsToDelete ?? [],
  ];
  return lists.some((list) => list.length > 0);
}

/**
 * One line per clause the rules skipped as a plan, a reminder or a later
 * time, in the sentence's order, for content that books and changes nothing
 * else; none otherwise.
 */
export function unread_clause_lines(reading: MoneyReading | null, content: PageProposal): string[] {
  if (!reading || books_nothing(content) || changes_graph(content)) return [];
  return reading.planned.map((clause) => `未整理：「${clause}」需要模型读取；确认只保存上面的记账。`);
}
