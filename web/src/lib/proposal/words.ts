// How the page reads the words of a capture: clauses, normalised names, word
// search with ASCII word ends, and the delete, unlink and remove intents.
//
// Words are looked for with `contains_word`: where a word's first or last
// character is an ASCII letter or digit, that end must not touch another
// ASCII letter or digit, so "google" does not hold the name "go" and
// "homepage" not the word "home", while "删除家里NAS" holds "nas". Names and
// words come from the vault and from model replies, so no regular expression
// is ever built from them.

const CLAUSE_BREAKS = /[，,。!！?？;；\n]/u;

/** The clauses of a text; a full stop "." does not cut. */
export function clauses(text: string): string[] {
  return text.split(CLAUSE_BREAKS);
}

/** Trimmed, Unicode NFKC, lower case. */
export function norm_name(text: string): string {
  return text.trim().normalize("NFKC").toLowerCase();
}

/** Lower case in Unicode NFKC form, for looking up words in a clause. */
export function fold_text(text: string): string {
  return text.normalize("NFKC").toLowerCase();
}

function is_ascii_word_char(code: number): boolean {
  return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

/** Whether `haystack` holds `word` with its ASCII ends free (see above). */
export function contains_word(haystack: string, word: string): boolean {
  if (word === "") return false;
  const guard_start = is_ascii_word_char(word.charCodeAt(0));
  const guard_end = is_ascii_word_char(word.charCodeAt(word.length - 1));
  for (let at = haystack.indexOf(word); at >= 0; at = haystack.indexOf(word, at + 1)) {
    if (guard_start && at > 0 && is_ascii_word_char(haystack.charCodeAt(at - 1))) continue;
    const end = at + word.length;
    if (guard_end && end < haystack.length && is_ascii_word_char(haystack.charCodeAt(end))) continue;
    return true;
  }
  return false;
}

function contains_any_word(haystack: string, words: readonly string[]): boolean {
  return words.some((word) => contains_word(haystack, word));
}

const NAME_TOKEN = /[a-z][a-z0-9@._+-]{2,}|[\u4e00-\u9fff]{2,}/gu;

/** The tokens of a name (in its normalised form): ASCII runs and runs of ideographs. */
export function name_tokens(name: string): string[] {
  return [...norm_name(name).matchAll(NAME_TOKEN)].map((match) => match[0]);
}

const DELETE_WORDS = ["删除", "删掉", "删去", "移除", "忘掉", "delete", "remove", "forget"];
const NEGATION_PREFIXES = ["不要", "别", "不能", "不想", "不用", "请勿", "勿", "不", "暂不", "先不"];
const NEGATED_DELETE_CJK = /(?:不要|别|不能|不想|不用|请勿|勿|不|暂不|先不)\s*(?:删除|删掉|删去|删|移除|忘掉|忘)/u;
const NEGATED_ENGLISH = String.raw`(?<![a-z0-9])(?:do\s+not|don['’]t|never)\s+`;
const NEGATED_DELETE_EN = new RegExp(`${NEGATED_ENGLISH}(?:delete|remove|forget)(?![a-z0-9])`, "u");
const NEGATED_UNLINK_EN = new RegExp(`${NEGATED_ENGLISH}$`, "u");

const UNLINK_WORDS = ["解绑", "解除", "去掉", "清空", "不再绑定", "不再关联", "unlink", "disconnect"];

/** Whether one clause (already folded) asks to delete. */
function clause_deletes(clause: string): boolean {
  if (!contains_any_word(clause, DELETE_WORDS)) return false;
  return !NEGATED_DELETE_CJK.test(clause) && !NEGATED_DELETE_EN.test(clause);
}

/** Whether the occurrence of a word at `at` is directly negated (white space ignored). */
function negated_at(clause: string, at: number, english: boolean): boolean {
  const before = clause.slice(0, at);
  if (english) return NEGATED_UNLINK_EN.test(before);
  const trimmed = before.trimEnd();
  return NEGATION_PREFIXES.some((prefix) => trimmed.endsWith(prefix));
}

/** Occurrence starts of `word` in `clause`, with free ASCII ends for English words. */
function occurrences(clause: string, word: string): number[] {
  const found: number[] = [];
  const english = is_ascii_word_char(word.charCodeAt(0));
  for (let at = clause.indexOf(word); at >= 0; at = clause.indexOf(word, at + 1)) {
    if (english) {
      const end = at + word.length;
      if (at > 0 && is_ascii_word_char(clause.charCodeAt(at - 1))) continue;
      if (end < clause.length && is_ascii_word_char(clause.charCodeAt(end))) continue;
    }
    found.push(at);
  }
  return found;
}

/**
 * Whether one clause (already folded) asks to unlink or to cancel a
 * reminder: an unlink word, or "取消" with "提醒" after it, that no negation
 * directly precedes ("不要解绑", "别 解除", "不要取消提醒" ask for nothing).
 */
function clause_unlinks(clause: string): boolean {
  for (const word of UNLINK_WORDS) {
    const english = is_ascii_word_char(word.charCodeAt(0));
    if (occurrences(clause, word).some((at) => !negated_at(clause, at, english))) return true;
  }
  return occurrences(clause, "取消").some(
    (at) => !negated_at(clause, at, false) && clause.indexOf("提醒", at + 2) >= 0,
  );
}

function clause_removes(clause: string): boolean {
  return clause_deletes(clause) || clause_unlinks(clause);
}

/** Whether some clause of the text asks to delete something. */
export function page_has_delete_intent(text: string): boolean {
  return clauses(fold_text(text)).some(clause_deletes);
}

/** Whether some clause of the text asks to delete, unlink or cancel a reminder. */
export function page_has_remove_intent(text: string): boolean {
  return clauses(fold_text(text)).some(clause_removes);
}

// The clauses of a raw text, each folded and with its intents read once.
export interface ReadClause {
  text: string;
  deletes: boolean;
  removes: boolean;
}

export function read_clauses(raw_text: string): ReadClause[] {
  return clauses(fold_text(raw_text)).map((text) => {
    const deletes = clause_deletes(text);
    return { text, deletes, removes: deletes || clause_unlinks(text) };
  });
}

const PART_WORDS = ["属性", "字段", "月费", "费用", "备注", "提醒", "关联", "关系", "绑定", "field", "attribute", "reminder", "event", "relation", "link"];
const WHOLE_WORDS = ["整条", "整个", "连同", "及其", "和它的", "以及它的", "entire", "including"];

/** Whether a clause names a part of a record without naming the whole. */
export function names_only_a_part(clause: string): boolean {
  return contains_any_word(clause, PART_WORDS) && !contains_any_word(clause, WHOLE_WORDS);
}
