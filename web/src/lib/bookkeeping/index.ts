// The page's rule-based bookkeeping: amounts in Chinese and ASCII writing,
// money and its evidence in a raw text, the default and derived accounts,
// finding or proposing the account a name denotes, and the one-sentence
// parser that turns short sentences about money into proposals.
export {
  AMOUNT_TOKEN_PATTERN,
  CHINESE_DIGITS,
  amounts_in_text,
  parse_chinese_amount,
} from "./amount_reader";
export { CURRENCY_WORDS, money_in_text } from "./currency";
export { IMPRECISE_TEXT, page_check_amount_evidence } from "./evidence";
export { EXPENSE_CATEGORY_WORDS, guess_expense_category } from "./categories";
export {
  EXPENSE_CATEGORIES,
  INCOME_CATEGORIES,
  default_accounts,
  derived_account_id,
  list_candidate_accounts,
} from "./accounts";
export { reconcile_proposed_accounts, resolve_account } from "./resolve";
export { empty_proposal, type PageProposal } from "./proposal";
export { names_later_time, parse_money_sentence, read_money_sentence, split_clauses, type MoneyReading } from "./parser";
export { propose_fees_from_cost, type FeeProposal } from "./fees";
export type { BookEntity, BookField, BookSnapshot } from "./types";
