// The raw-text consent rules for removals: whether a capture's own words ask
// to delete a memory, to unlink relations or to cancel a reminder, and
// whether such a request names a given entity.
//
// Texts are cut into clauses at line feeds and at ! , ; ? ！ ， ； ？ 。 (not
// at "."); a request counts only where no negation directly precedes its
// verb. Names are looked for as words at their ASCII ends, so "Go" is not
// named by "Google". Pure text rules over UTF-8; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::domain {

// The clauses of a text, every piece between separators included (empty
// ones and the one after the last separator too). Views into `text`.
std::vector<std::string_view> split_clauses(std::string_view text);

// True when some clause asks for a deletion ("删除", "remove", ...) that no
// negation ("不要删", "别 删除", "don't delete", ...) withdraws.
bool has_delete_intent(std::string_view text);

// True when the text asks for a deletion, for an unlinking ("解绑",
// "unlink", ... in a clause where no negation directly precedes the word),
// or for the cancelling of a reminder ("取消" not directly after a negation,
// and "提醒" anywhere).
bool has_removal_intent(std::string_view text);

// True when some clause of `raw_text` has removal intent and names the
// entity: its trimmed lower-cased name, or one of its significant words.
bool clause_names_target(std::string_view raw_text, std::string_view name);

// The words of a name (maximal runs of Alphabetic and Nd/Nl/No characters
// in the trimmed, lower-cased name) that have at least three characters.
std::vector<std::string> significant_words(std::string_view name);

// Whether `text` contains `key` at a place where neither end of `key` that
// is an ASCII letter or digit touches another ASCII letter or digit. The
// empty key is contained in every text.
bool contains_word(std::string_view text, std::string_view key);

// The trimmed, lower-cased form of a name: the key names are compared by.
std::string name_key(std::string_view name);

// Whether the raw text consents to deleting the whole memory named `name`:
// some clause with delete intent that does not speak only of a part of the
// memory ("备注", "field", ... without "整条", "including", ...) names it,
// either by its key when `count_named(key)` (the accessible entities with
// that key) is exactly 1, or by the first significant word it holds for
// which `count_containing(word)` (accessible entities whose key contains
// the word) is exactly 1. Unlinking and cancelling give no such consent.
bool has_delete_consent(std::string_view raw_text, std::string_view name,
                        const std::function<size_t(std::string_view key)>& count_named,
                        const std::function<size_t(std::string_view word)>& count_containing);

}  // namespace tarnu::domain
