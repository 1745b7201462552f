/*
 * Decides by plain text matching whether a capture's own words ask for a removal and whether they
 * name a given entity. Text is cut into clauses, a clause is lower-cased and its white space
 * folded or dropped, and the word and negation lists are then searched in it. has_delete_intent
 * answers for deletions and has_removal_intent adds unlinking and cancelling. clause_names_target
 * joins the wider intent with a name, has_delete_consent the narrower one with a name that the
 * caller's counts show to be unique. For both, intent and name must meet in one clause.
 */
#include "domain/consent.hpp"

#include <array>

#include "platform/unicode.hpp"

namespace tarnu::domain {

namespace {

constexpr std::array<std::string_view, 10> kClauseSeparators = {"\n", "!",  ",",  ";",  "?",
                                                                "！", "，", "；", "？", "。"};

constexpr std::array<std::string_view, 8> kDeleteWords = {"删除", "删掉",   "删去",   "移除",
                                                          "忘掉", "delete", "remove", "forget"};
// Searched with white space folded to one space, so the English phrases match as written. They are
// the only English negations has_delete_intent knows, since kNegationPrefixes holds Chinese ones
// only.
constexpr std::array<std::string_view, 16> kNegatedDeletePhrases = {
    "不要删",       "别删",          "不能删",       "不想删",       "不用删",        "不要移除",
    "不要忘",       "do not delete", "don't delete", "never delete", "do not remove", "don't remove",
    "never remove", "do not forget", "don't forget", "never forget"};
constexpr std::array<std::string_view, 10> kNegationPrefixes = {"不要", "别", "不能", "不想", "不用",
                                                                "请勿", "勿", "不",   "暂不", "先不"};
// Wider than kDeleteWords: the bare "删" and "忘" ask for nothing by themselves, but after a
// negation they withdraw the clause's request.
constexpr std::array<std::string_view, 7> kDeleteVerbs = {"删除", "删掉", "删去", "删", "移除", "忘掉", "忘"};
constexpr std::array<std::string_view, 8> kUnlinkWords = {"解绑",     "解除",     "去掉",   "清空",
                                                          "不再绑定", "不再关联", "unlink", "disconnect"};
// English negations of the two English unlink words, written without the
// white space the compact clause drops.
constexpr std::array<std::string_view, 3> kEnglishNegations = {"donot", "don't", "never"};
constexpr std::array<std::string_view, 15> kPartWords = {"属性",      "字段",     "月费",  "费用",     "备注",
                                                         "提醒",      "关联",     "关系",  "绑定",     "field",
                                                         "attribute", "reminder", "event", "relation", "link"};
constexpr std::array<std::string_view, 8> kWholeRecordWords = {"整条",   "整个",     "连同",   "及其",
                                                               "和它的", "以及它的", "entire", "including"};

// Plain substring test without word ends, so "deleted" holds "delete". The lists are in lower
// case, so the text must be lower-cased first.
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The clause lower-cased with the typographic apostrophe as "'", so that
// "Don’t" and "don't" read alike.
std::string lower_clause(std::string_view clause) {
  const std::string lower = platform::to_lower(clause);
  constexpr std::string_view kRightQuote = "\u2019";
  std::string out;
  out.reserve(lower.size());
  for (size_t pos = 0; pos < lower.size();) {
    // Near the end substr gives fewer than three bytes, which simply compare unequal.
    if (std::string_view(lower).substr(pos, kRightQuote.size()) == kRightQuote) {
      out += '\'';
      pos += kRightQuote.size();
    } else {
      out += lower[pos++];
    }
  }
  return out;
}

// The text with every White_Space character removed: negations are found
// across white space ("不 要 删除").
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = platform::next_code_point(text, pos);
    if (!platform::is_white_space(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

// The text with every run of White_Space characters folded to one space:
// "don't  delete" and "don't\tdelete" read as the written phrase.
std::string with_white_space_folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = platform::next_code_point(text, pos);
    if (platform::is_white_space(c)) {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out.append(text.substr(start, pos - start));
      in_run = false;
    }
  }
  return out;
}

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Whether some occurrence of `word` in the compact text is not directly
// preceded by a negation.
bool has_unnegated(std::string_view compact, std::string_view word, bool english) {
  // Each occurrence is judged by itself: in "不要解绑a,解绑b" the first is negated, the second is not,
  // so the answer is true.
  for (size_t at = compact.find(word); at != std::string_view::npos; at = compact.find(word, at + 1)) {
    const std::string_view before = compact.substr(0, at);
    bool negated = false;
    for (std::string_view prefix : kNegationPrefixes) negated = negated || ends_with(before, prefix);
    if (english) {
      for (std::string_view prefix : kEnglishNegations) negated = negated || ends_with(before, prefix);
    }
    if (!negated) return true;
  }
  return false;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool clause_has_unlink_intent(std::string_view clause) {
  const std::string compact = without_white_space(lower_clause(clause));
  for (std::string_view word : kUnlinkWords) {
    // The word's first byte tells its language; only English words are also tested against
    // kEnglishNegations, as in "don'tunlink".
    const bool english = is_ascii_alnum(word.front());
    if (has_unnegated(compact, word, english)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> split_clauses(std::string_view text) {
  std::vector<std::string_view> clauses;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t separator = 0;
    for (std::string_view s : kClauseSeparators) {
      if (text.substr(pos, s.size()) == s) {
        separator = s.size();
        break;
      }
    }
    // Stepping one byte at a time cannot cut a character: in valid UTF-8 a separator's bytes never
    // match from the middle of another character.
    if (separator == 0) {
      ++pos;
      continue;
    }
    clauses.push_back(text.substr(start, pos - start));
    pos += separator;
    start = pos;
  }
  // Runs even when nothing is left, so "a," gives "a" and an empty clause, and the empty text
  // gives one empty clause.
  clauses.push_back(text.substr(start));
  return clauses;
}

// One negated verb withdraws its whole clause, even if the clause holds a second, plain request;
// other clauses are still tried. Delete words are sought before white space is dropped, negations
// both before and after.
bool has_delete_intent(std::string_view text) {
  for (std::string_view clause : split_clauses(text)) {
    const std::string lower = with_white_space_folded(lower_clause(clause));
    if (!contains_any(lower, kDeleteWords)) continue;
    if (contains_any(lower, kNegatedDeletePhrases)) continue;
    const std::string compact = without_white_space(lower);
    bool negated = false;
    for (std::string_view prefix : kNegationPrefixes) {
      for (std::string_view verb : kDeleteVerbs) {
        std::string phrase(prefix);
        phrase += verb;
        negated = negated || compact.find(phrase) != std::string::npos;
      }
    }
    if (!negated) return true;
  }
  return false;
}

bool has_removal_intent(std::string_view text) {
  const std::string lower = platform::to_lower(text);
  if (has_delete_intent(lower)) return true;
  // Unlinking is asked per clause, and a negated unlink word asks nothing:
  // "不要解绑 NAS" keeps the link.
  for (std::string_view clause : split_clauses(lower)) {
    if (clause_has_unlink_intent(clause)) return true;
  }
  // The reminder rule looks at the whole text given, so "提醒" and "取消" may stand in different
  // clauses. Callers that pass a single clause confine it to that clause.
  if (lower.find("提醒") == std::string::npos) return false;
  return has_unnegated(without_white_space(lower), "取消", false);
}

// Only an ASCII letter or digit at an end of the key needs a boundary there. For key "go" in
// "google go", the match at 0 touches "o" and is skipped, while the one at 7 follows a space and
// ends the text, so it counts.
bool contains_word(std::string_view text, std::string_view key) {
  if (key.empty()) return true;
  const bool check_front = is_ascii_alnum(key.front());
  const bool check_back = is_ascii_alnum(key.back());
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const size_t end = at + key.size();
    if (check_front && at > 0 && is_ascii_alnum(text[at - 1])) continue;
    if (check_back && end < text.size() && is_ascii_alnum(text[end])) continue;
    return true;
  }
  return false;
}

std::string name_key(std::string_view name) { return platform::to_lower(platform::trim_white_space(name)); }

std::vector<std::string> significant_words(std::string_view name) {
  const std::string key = name_key(name);
  std::vector<std::string> words;
  std::string word;
  size_t chars = 0;
  auto close = [&] {
    // Counts characters, not bytes: "NAS-01 备份" gives only "nas", because "01" and "备份" have two
    // characters each, though "备份" takes six bytes.
    if (chars >= 3) words.push_back(word);
    word.clear();
    chars = 0;
  };
  for (size_t pos = 0; pos < key.size();) {
    const size_t start = pos;
    const char32_t c = platform::next_code_point(key, pos);
    if (c != U'\uFFFD' && platform::is_alphanumeric(c)) {
      word.append(key, start, pos - start);
      ++chars;
    } else {
      close();
    }
  }
  // Closes a word that runs to the end of the name, which no separator has ended.
  close();
  return words;
}

// Needs no unique match: the full key or one significant word is enough, so a clause can name
// several entities. A caller that needs certainty about a deletion has has_delete_consent.
bool clause_names_target(std::string_view raw_text, std::string_view name) {
  const std::string key = name_key(name);
  const std::vector<std::string> words = significant_words(name);
  for (std::string_view clause : split_clauses(raw_text)) {
    const std::string c = platform::to_lower(clause);
    if (!has_removal_intent(c)) continue;
    if (contains_word(c, key)) return true;
    for (const std::string& word : words) {
      if (contains_word(c, word)) return true;
    }
  }
  return false;
}

// The counts are asked only for a clause that has passed the intent and part tests and holds the
// key or word. For the name "Home NAS" and the text "删除 NAS", the key "home nas" is not found, but
// the word "nas" is, and it consents only if count_containing("nas") is 1.
bool has_delete_consent(std::string_view raw_text, std::string_view name,
                        const std::function<size_t(std::string_view key)>& count_named,
                        const std::function<size_t(std::string_view word)>& count_containing) {
  const std::string key = name_key(name);
  const std::vector<std::string> words = significant_words(name);
  for (std::string_view clause : split_clauses(raw_text)) {
    const std::string c = platform::to_lower(clause);
    if (!has_delete_intent(c)) continue;
    // A clause about a part of the memory ("NAS 的备注") is not about the
    // memory, unless it says the whole record goes ("NAS 及其备注").
    if (contains_any(c, kPartWords) && !contains_any(c, kWholeRecordWords)) continue;
    if (contains_word(c, key)) {
      // A name shared by several memories names none of them; its words
      // are then not tried either.
      if (count_named(key) == 1) return true;
      continue;
    }
    for (const std::string& word : words) {
      if (contains_word(c, word) && count_containing(word) == 1) return true;
    }
  }
  return false;
}

}  // namespace tarnu::domain
