#include "domain/checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnu::domain {
namespace {

const std::string kCredential = "检测到凭据，请改用 Vaultwarden 引用";
const std::string kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
const std::string kBadPrecision = "事件日期必须保留正确精度";

// std::nullopt for success, else the message.
std::optional<std::string> message_of(const Result<void>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

TEST(DetectCredentialText, RefusesEachMarkerAndLetsNearMissesThrough) {
  struct Case {
    std::string text;
    bool refused;
  } cases[] = {
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE", true},
      {"junk before -----END PRIVATE KEY----- and after", true},
      {"-----BEGIN private key-----", false},  // lower case is not a key file
      {"PRIVATE KEY----", false},              // four hyphens
      {"scan otpauth://totp/me?secret=ABC", true},
      {"otpauth:/totp", false},
      {"OTPAUTH://totp", false},
      {"key sk-proj-abc123", true},
      {"sk-proj_abc", false},
      {"sk-abc", false},
      {"token ghp_0123456789", true},
      {"ghp-0123", false},
      {"GHP_0123", false},
      {"github_pat_11ABC", true},
      {"github_pa_11ABC", false},
      {"", false},
      {std::string(100000, 'x'), false},
  };
  for (const Case& c : cases) {
    const auto result = detect_credential_text(c.text);
    EXPECT_EQ(!result.ok(), c.refused) << c.text.substr(0, 60);
    if (!result.ok()) {
      EXPECT_EQ(result.error(), kCredential);
    }
  }
}

TEST(CheckNoteText, LimitIsTwentyThousandBytes) {
  const std::string kTooLong = "文本缺失或超过长度限制";
  EXPECT_TRUE(check_note_text("").ok());
  EXPECT_TRUE(check_note_text(std::string(20000, 'a')).ok());
  EXPECT_EQ(message_of(check_note_text(std::string(20001, 'a'))), kTooLong);
  // 6667 Chinese characters are 20001 bytes: the limit counts bytes.
  std::string chinese;
  for (int i = 0; i < 6667; ++i) chinese += "字";
  EXPECT_EQ(message_of(check_note_text(chinese)), kTooLong);
  // Length is checked before the detector.
  EXPECT_EQ(message_of(check_note_text("ghp_" + std::string(20000, 'a'))), kTooLong);
  EXPECT_EQ(message_of(check_note_text("ghp_x")), kCredential);
}

TEST(CheckProposalText, CountsCharactersAndRefusesBlankText) {
  const std::string kBad = "提案内容缺失或过长";
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "字";
  EXPECT_TRUE(check_proposal_text(two_hundred, 200).ok());
  EXPECT_EQ(message_of(check_proposal_text(two_hundred + "字", 200)), kBad);
  EXPECT_EQ(message_of(check_proposal_text("  " + two_hundred, 200)), kBad);
  EXPECT_EQ(message_of(check_proposal_text("   ", 200)), kBad);
  EXPECT_EQ(message_of(check_proposal_text("\u3000\t", 200)), kBad);
  EXPECT_EQ(message_of(check_proposal_text("", 200)), kBad);
  EXPECT_EQ(message_of(check_proposal_text("see sk-proj-1", 200)), kCredential);
}

TEST(CheckDateText, CalendarDatesAndRfc3339) {
  struct Case {
    const char* text;
    bool date_ok;
    bool timestamp_ok;
  } cases[] = {
      {"2026-02-28", true, false},
      {"2024-02-29", true, false},
      {"2026-02-28T10:00:00+08:00", true, true},
      {"2026-02-28T10:00:00.5Z", true, true},
      {"2026-02-29", false, false},
      {"2026-02-30", false, false},
      {"2026/02/28", false, false},
      {"28.02.2026", false, false},
      {"2026-02-28T10:00:00", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_date_text(c.text).ok(), c.date_ok) << c.text;
    if (!c.date_ok) {
      EXPECT_EQ(check_date_text(c.text).error(), kBadDate);
    }
    EXPECT_EQ(check_timestamp(c.text).ok(), c.timestamp_ok) << c.text;
    if (!c.timestamp_ok) {
      EXPECT_EQ(check_timestamp(c.text).error(), "无效时间戳");
    }
    EXPECT_EQ(check_date_field_value(c.text), c.date_ok || c.text[0] == '\0') << c.text;
  }
}

TEST(CheckDueDatePrecision, EachPrecisionAsksItsForm) {
  struct Case {
    const char* due;
    const char* precision;
    std::optional<std::string> message;
  } cases[] = {
      {"2027-08-01", "day", std::nullopt},
      {"2027-02-29", "day", kBadDate},
      {"2027-08-1", "day", kBadPrecision},
      {"2027-08-01T00:00:00Z", "day", kBadPrecision},
      {"2027-08", "month", std::nullopt},
      {"2027-13", "month", kBadDate},
      {"2027/08", "month", kBadDate},
      {"2027-08-01", "month", kBadPrecision},
      {"2027", "year", std::nullopt},
      {"27", "year", kBadPrecision},
      {"20a7", "year", kBadPrecision},
      {"2027-", "year", kBadPrecision},
      {"", "unknown", std::nullopt},
      {"2027", "unknown", kBadPrecision},
      {"2027-08-01", "Day", kBadPrecision},
      {"2027-08-01", "week", kBadPrecision},
      {"", "", kBadPrecision},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(check_due_date_precision(c.due, c.precision)), c.message) << c.due << " / " << c.precision;
  }
}

TEST(CheckReferenceUrl, AcceptsPlainHttpReferencesOnly) {
  const std::string kInvalid = "URL 无效";
  const std::string kNotPlain = "仅接受不含凭据的 http/https URL";
  const std::string kQuery = "URL 含凭据参数，请保存在 Vaultwarden";
  struct Case {
    const char* url;
    std::optional<std::string> message;
  } cases[] = {
      {"https://vault.example.com/#/vault?itemId=42", std::nullopt},
      {"HTTPS://Vault.Example.com/item", std::nullopt},
      {"http://127.1:8080/x", std::nullopt},
      {"https://example.com/?apikey=1", std::nullopt},
      {"https://example.com/?apikey2=1&x_token=2&keys=3", std::nullopt},
      {"https://example.com/?q=token", std::nullopt},  // values are not looked at
      {"https://example.com/token/key#password=1", std::nullopt},
      {"https://user:@example.com/", kNotPlain},
      {"not a url", kInvalid},
      {"example.com", kInvalid},
      {"http://", kInvalid},
      {"https://exa mple.com/", kInvalid},
      {"ftp://example.com/file", kNotPlain},
      {"mailto:someone@example.com", kNotPlain},
      {"otpauth://totp/x", kNotPlain},
      {"https://user@example.com/", kNotPlain},
      {"https://user:pw@example.com/", kNotPlain},
      {"https://:pw@example.com/", kNotPlain},
      {"https://example.com/?Access_Token=abc", kQuery},
      {"https://example.com/?a=1&api%5Fkey=abc", kQuery},
      {"https://example.com/?KEY", kQuery},
      {"https://example.com/?x=1&pass+word=2&password=3", kQuery},
      {"https://example.com/?signature=", kQuery},
      {"https://example.com/?%E2%84%AAey=1", kQuery},  // KELVIN SIGN lower-cases to k
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(check_reference_url(c.url)), c.message) << c.url;
    EXPECT_EQ(check_url_field_value(c.url), !c.message.has_value()) << c.url;
  }
  EXPECT_TRUE(check_url_field_value(""));
}

TEST(CheckPrivacy, ExactWords) {
  for (const char* word : {"PUBLIC", "PRIVATE", "SECRET"}) EXPECT_TRUE(check_privacy(word).ok());
  for (const char* word : {"private", "Secret", " PUBLIC", "PRIVATE ", ""}) {
    EXPECT_EQ(message_of(check_privacy(word)), "未知隐私级别") << word;
  }
}

TEST(CheckRecordId, LengthAndUniquenessAcrossKinds) {
  const std::string kBad = "缺失或重复 ID";
  // The set views the ids it keeps, so the texts outlive it.
  const std::string longest(200, 'a');
  const std::string too_long(201, 'b');
  platform::FlatIdSet seen;
  EXPECT_TRUE(check_record_id(seen, "entity-1").ok());
  EXPECT_TRUE(check_record_id(seen, longest).ok());
  EXPECT_EQ(message_of(check_record_id(seen, "")), kBad);
  EXPECT_EQ(message_of(check_record_id(seen, too_long)), kBad);
  // A relation may not reuse an entity's id; comparison is byte for byte.
  EXPECT_EQ(message_of(check_record_id(seen, "entity-1")), kBad);
  EXPECT_TRUE(check_record_id(seen, "Entity-1").ok());
  // Refused ids are not added.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.count(too_long), 0u);
}

TEST(IsSecretFieldKey, MatchesTheNormalisedKeyExactly) {
  for (const char* key : {"Password", "pass_wd", "CVV", "私钥", "Refresh-Token", "API_KEY", "Api-Key", "api key",
                          "PIN", "card number", "TOTP secret", "口令"}) {
    EXPECT_TRUE(is_secret_field_key(key)) << key;
  }
  for (const char* key :
       {"passcode", "pins", "secret", "otp", "api_key_2", "my_password", "token", "", "密码提示"}) {
    EXPECT_FALSE(is_secret_field_key(key)) << key;
  }
}

TEST(KeepAlphanumeric, DropsEverythingButLettersAndNumbers) {
  EXPECT_EQ(keep_alphanumeric("a_b-c d.1!"), "abcd1");
  EXPECT_EQ(keep_alphanumeric("私 钥"), "私钥");
  EXPECT_EQ(keep_alphanumeric("Ⅻ½٣$"), "Ⅻ½٣");
  EXPECT_EQ(keep_alphanumeric(""), "");
}

TEST(NewRecordId, IsAFreshLowerCaseUuid) {
  const std::string a = new_record_id();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, new_record_id());
}

}  // namespace
}  // namespace tarnu::domain
