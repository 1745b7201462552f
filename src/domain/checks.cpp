/*
 * Validates text, dates, URLs, ids and field keys before they are accepted as record data. Most
 * checks return an empty success or a fixed message in the user's language; the two field-value
 * checks and the secret-key test return a plain bool. The text checks end in the same credential
 * scan, and the date checks share the platform parsers. Nothing is stored here: the one piece of
 * state is the id set that the caller passes to check_record_id().
 */
#include "domain/checks.hpp"

#include <array>

#include "platform/random.hpp"
#include "platform/time.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"

namespace tarnu::domain {
namespace {

constexpr const char* kCredentialFound = "检测到凭据，请改用 Vaultwarden 引用";
constexpr const char* kTextMissingOrTooLong = "文本缺失或超过长度限制";
constexpr const char* kProposalTextMissingOrTooLong = "提案内容缺失或过长";
constexpr const char* kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
constexpr const char* kBadTimestamp = "无效时间戳";
constexpr const char* kBadUrl = "URL 无效";
constexpr const char* kUrlNotPlainHttp = "仅接受不含凭据的 http/https URL";
constexpr const char* kUrlCredentialQuery = "URL 含凭据参数，请保存在 Vaultwarden";
constexpr const char* kBadPrecision = "事件日期必须保留正确精度";
constexpr const char* kUnknownPrivacy = "未知隐私级别";
constexpr const char* kMissingOrDuplicateId = "缺失或重复 ID";

// Counted in UTF-8 bytes, while proposals are limited in characters. A common Chinese character
// takes three bytes, so a note holds about 6666 of them.
constexpr size_t kMaxNoteBytes = 20000;
constexpr size_t kMaxRecordIdBytes = 200;

// The end of every PEM private-key marker line ("-----BEGIN RSA PRIVATE
// KEY-----", "-----END PRIVATE KEY-----", ...), the otpauth URI scheme, and
// the prefixes of OpenAI project keys and GitHub classic and fine-grained
// personal access tokens. Searched in this order.
constexpr std::array<std::string_view, 5> kCredentialMarkers = {"PRIVATE KEY-----", "otpauth://", "sk-proj-", "ghp_",
                                                                "github_pat_"};

// Query names that carry a credential when a URL is saved as a reference.
constexpr std::array<std::string_view, 8> kCredentialQueryNames = {
    "key", "auth", "token", "secret", "api_key", "password", "signature", "access_token"};

// Normalised field keys that name a secret.
constexpr std::array<std::string_view, 18> kSecretFieldKeys = {
    "pwd",        "pin",         "pan",          "cvv",      "cvc",        "passwd",
    "apikey",     "otpseed",     "password",     "apitoken", "privatekey", "totpsecret",
    "cardnumber", "accesstoken", "refreshtoken", "密码",     "口令",       "私钥"};

// Accepts a plain calendar date or a full RFC 3339 timestamp.
bool reads_as_date(std::string_view text) {
  return platform::parse_ymd_date(text).has_value() || platform::parse_rfc3339(text).has_value();
}

// True for an empty text too, so the caller checks the length first.
bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<void> detect_credential_text(std::string_view text) {
  for (std::string_view marker : kCredentialMarkers) {
    if (text.find(marker) != std::string_view::npos) return fail(kCredentialFound);
  }
  return {};
}

Result<void> check_note_text(std::string_view text) {
  // The limit is inclusive: 20000 bytes pass and 20001 fail. The size test comes first, so an
  // oversized text is not scanned.
  if (text.size() > kMaxNoteBytes) return fail(kTextMissingOrTooLong);
  return detect_credential_text(text);
}

Result<void> check_proposal_text(std::string_view text, size_t max_chars) {
  // A text of nothing but white space counts as missing.
  if (platform::is_blank(text) || platform::count_chars(text) > max_chars) {
    return fail(kProposalTextMissingOrTooLong);
  }
  return detect_credential_text(text);
}

Result<void> check_date_text(std::string_view text) {
  if (!reads_as_date(text)) return fail(kBadDate);
  return {};
}

Result<void> check_timestamp(std::string_view text) {
  if (!platform::parse_rfc3339(text)) return fail(kBadTimestamp);
  return {};
}

// An empty value means the field is not filled in, which is valid.
bool check_date_field_value(std::string_view text) { return text.empty() || reads_as_date(text); }

// Empty is valid here as well; the reason for a refusal is dropped and only the verdict is
// returned.
bool check_url_field_value(std::string_view text) { return text.empty() || check_reference_url(text).ok(); }

Result<void> check_reference_url(std::string_view text) {
  const auto url = platform::parse_url(text);
  if (!url) return fail(kBadUrl);
  if (url->scheme != "http" && url->scheme != "https") return fail(kUrlNotPlainHttp);
  if (!url->username.empty()) return fail(kUrlNotPlainHttp);
  if (!url->password.empty()) return fail(kUrlNotPlainHttp);
  if (url->query) {
    // Names are compared after form decoding and lower-casing, so "Token" and "%74oken" both count
    // as "token". The whole name has to match: "keyword" passes although it contains "key". The
    // value plays no part, so an empty "token=" is refused too.
    for (const auto& [name, value] : platform::parse_form_urlencoded(*url->query)) {
      const std::string lowered = platform::to_lower(name);
      for (std::string_view credential : kCredentialQueryNames) {
        if (lowered == credential) return fail(kUrlCredentialQuery);
      }
    }
  }
  return {};
}

// Ties the form of a due date to its stated precision, so that a date known only to the month is
// not stored as a day. The length is tested first and gives the precision message; a text of the
// right length that is no real date gives the date message.
Result<void> check_due_date_precision(std::string_view due, std::string_view precision) {
  if (precision == "day") {
    if (due.size() != 10) return fail(kBadPrecision);
    if (!platform::parse_ymd_date(due)) return fail(kBadDate);
    return {};
  }
  if (precision == "month") {
    if (due.size() != 7) return fail(kBadPrecision);
    // The first day is added to make a full date for the parser: "2024-02" is tested as
    // "2024-02-01", and "2024-13" fails.
    if (!platform::parse_ymd_date(std::string(due) + "-01")) return fail(kBadDate);
    return {};
  }
  if (precision == "year") {
    if (due.size() != 4 || !all_ascii_digits(due)) return fail(kBadPrecision);
    return check_date_text(std::string(due) + "-01-01");
  }
  if (precision == "unknown") {
    // An unknown date must be left empty, not filled with a guess.
    if (!due.empty()) return fail(kBadPrecision);
    return {};
  }
  // A precision outside the four names is refused with the same message.
  return fail(kBadPrecision);
}

// The three levels are matched exactly, in capitals.
Result<void> check_privacy(std::string_view text) {
  if (text == "PUBLIC" || text == "PRIVATE" || text == "SECRET") return {};
  return fail(kUnknownPrivacy);
}

// The caller keeps one set for all the ids that must differ from each other. An id is entered only
// after its length is accepted, so a refused one leaves the set unchanged.
Result<void> check_record_id(platform::FlatIdSet& seen, std::string_view id) {
  if (id.empty() || id.size() > kMaxRecordIdBytes) return fail(kMissingOrDuplicateId);
  if (!seen.insert(id)) return fail(kMissingOrDuplicateId);
  return {};
}

// Keeps letters and digits of any script, so Chinese keys survive, and drops separators,
// punctuation and U+FFFD.
std::string keep_alphanumeric(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = platform::next_code_point(text, pos);
    // Decoding moved pos past the character, so start to pos spans its original bytes, which are
    // copied without encoding them again.
    if (c != U'\uFFFD' && platform::is_alphanumeric(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

// Lower-casing and dropping separators makes "API-Key", "api_key" and "apiKey" all "apikey". The
// whole key must then match, so "shipping" passes although it contains "pin". Entries in the table
// must themselves be lower case without separators, or they could not match.
bool is_secret_field_key(std::string_view key) {
  const std::string normalised = keep_alphanumeric(platform::to_lower(key));
  for (std::string_view secret : kSecretFieldKeys) {
    if (normalised == secret) return true;
  }
  return false;
}

std::string new_record_id() { return platform::new_uuid_v4(); }

}  // namespace tarnu::domain
