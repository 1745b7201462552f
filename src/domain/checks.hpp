// The small checks and value makers that the vault's rules share: the
// credential detector, text lengths, dates and times, due-date precisions,
// reference URLs, privacy words, identifiers and secret-looking field keys.
//
// Each check answers success or one fixed user-facing message, which callers
// pass on unchanged. Only check_record_id changes anything (the set it is
// given) and only new_record_id reads an outside source. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/flat_id_set.hpp"
#include "platform/result.hpp"

namespace tarnu::domain {

// Refuses text that holds a private-key marker, a one-time-password URI or
// a well-known API token prefix. Plain substring tests, case-sensitive.
Result<void> detect_credential_text(std::string_view text);

// A present note: at most 20000 bytes, then the detector.
Result<void> check_note_text(std::string_view text);

// Not blank, at most `max_chars` characters (white space counted), then
// the detector.
Result<void> check_proposal_text(std::string_view text, size_t max_chars);

// A %Y-%m-%d date or an RFC 3339 date-time.
Result<void> check_date_text(std::string_view text);

// An RFC 3339 date-time; a bare date is refused.
Result<void> check_timestamp(std::string_view text);

// Empty, or a date as check_date_text takes it.
bool check_date_field_value(std::string_view text);

// Empty, or a URL that check_reference_url accepts.
bool check_url_field_value(std::string_view text);

// An absolute http or https URL without user name, password or a query
// name that looks like a credential.
Result<void> check_reference_url(std::string_view text);

// The due text must have the form its precision word ("day", "month",
// "year", "unknown") asks for.
Result<void> check_due_date_precision(std::string_view due, std::string_view precision);

// PUBLIC, PRIVATE or SECRET.
Result<void> check_privacy(std::string_view text);

// 1 to 200 bytes and not yet in `seen`; added to `seen` only when accepted.
// The set keeps a view of `id`, so its text must outlive the set (the ids
// of the records being validated do).
Result<void> check_record_id(platform::FlatIdSet& seen, std::string_view id);

// True when the key, lower-cased and reduced to its letters and digits, is
// one of the names of a secret (password, cvv, apikey, 私钥, ...).
bool is_secret_field_key(std::string_view key);

// The Unicode letters and numbers of the text, in order.
std::string keep_alphanumeric(std::string_view text);

// A new random UUID version 4 text in lower case.
std::string new_record_id();

}  // namespace tarnu::domain
