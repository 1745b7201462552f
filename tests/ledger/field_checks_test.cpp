/*
 * Runs the ledger's checks on single fields (ids, texts, dates, privacy words and references) one
 * input at a time and compares each refusal with its exact message. The checks answer with a
 * Result<void>, which message_of turns into an optional text, so that success and refusal fit one
 * table column. The id check carries state between calls, the set of ids accepted so far, so the
 * order of calls in its test matters. The reference check reads an index built beforehand from a
 * list of entities.
 */
#include "ledger/field_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnu::ledger {
namespace {

const std::string kMissingOrTooLong = "账本字段缺失或过长";
const std::string kDuplicate = "重复账本记录 ID";
const std::string kCredential = "检测到凭据，请改用 Vaultwarden 引用";
const std::string kMissingReference = "账本引用的实体、项目或订单不存在";

// None means the check passed; error() is read only once ok() has answered false.
std::optional<std::string> message_of(const Result<void>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

TEST(CheckLedgerRecordId, OneIdSpaceForEveryLedgerRecord) {
  // The set views the ids it keeps, so the texts outlive it.
  const std::string longest(200, 'a');
  const std::string too_long(201, 'b');
  platform::FlatIdSet ids;
  EXPECT_TRUE(check_ledger_record_id(ids, "acct-1").ok());  // an account
  EXPECT_TRUE(check_ledger_record_id(ids, longest).ok());
  // A transaction or allocation rule with an account's id is refused.
  EXPECT_EQ(message_of(check_ledger_record_id(ids, "acct-1")), kDuplicate);
  // Ids are compared by exact case, so this is a new id and the third one kept, after "acct-1" and
  // the 200-byte one.
  EXPECT_TRUE(check_ledger_record_id(ids, "ACCT-1").ok());
  EXPECT_EQ(message_of(check_ledger_record_id(ids, too_long)), kMissingOrTooLong);
  EXPECT_EQ(message_of(check_ledger_record_id(ids, "   ")), kMissingOrTooLong);
  EXPECT_EQ(message_of(check_ledger_record_id(ids, "")), kMissingOrTooLong);
  EXPECT_EQ(message_of(check_ledger_record_id(ids, "ghp_123")), kCredential);
  // Refused ids are not recorded.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count("ghp_123"), 0u);
}

// The limit of 200 counts UTF-8 bytes, and 字 takes three of them. The ideographic space U+3000
// counts as blank, like a space or a tab.
TEST(CheckLedgerText, ShortAndCredentialFree) {
  struct Case {
    std::string text;
    std::optional<std::string> message;
  } cases[] = {
      {"Coffee", std::nullopt},
      {std::string(200, 'x'), std::nullopt},
      {std::string(197, 'x') + "字", std::nullopt},       // 200 bytes
      {std::string(198, 'x') + "字", kMissingOrTooLong},  // 201 bytes, 199 characters
      {std::string(201, 'x'), kMissingOrTooLong},
      {"", kMissingOrTooLong},
      {"\u3000 \t", kMissingOrTooLong},
      {"sk-proj-abc", kCredential},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(check_ledger_text(c.text)), c.message) << c.text.size();
  }
}

// Length decides which refusal comes back: "2026-03" is not ten bytes long and gets kNotADay,
// while "2026-02-29" has ten bytes but names no day of 2026 and gets kBadDate.
TEST(CheckLedgerDate, TenByteCalendarDatesOnly) {
  const std::string kNotADay = "账本日期需要明确到日";
  const std::string kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
  struct Case {
    const char* text;
    std::optional<std::string> message;
  } cases[] = {
      {"2026-03-01", std::nullopt},
      {"2024-02-29", std::nullopt},
      {"2026-03-01T10:00:00+08:00", kNotADay},
      {"2026-03", kNotADay},
      {"", kNotADay},
      {"2026-13-01", kBadDate},
      {"2026-02-29", kBadDate},
      {"2026/03/01", kBadDate},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(check_ledger_date(c.text)), c.message) << c.text;
}

TEST(CheckLedgerPrivacy, ExactWordsWithTheLedgerMessage) {
  for (const char* word : {"PUBLIC", "PRIVATE", "SECRET"}) {
    EXPECT_TRUE(check_ledger_privacy(word).ok());
  }
  for (const char* word : {"private", "Private", "", "SECRET "}) {
    EXPECT_EQ(message_of(check_ledger_privacy(word)), "隐私级别无效") << word;
  }
}

struct FakeEntity {
  std::string id;
  std::string category;
};

TEST(CheckLedgerReferences, NamesAnEntityOfTheRequiredCategory) {
  const std::vector<FakeEntity> entities = {
      {"order-1", "Order"}, {"proj-1", "Project"}, {"sub-1", "Subscription"}, {"odd", "order"}};
  const EntityCategoryIndex index(entities);
  struct Case {
    // None here is an absent field and passes; an empty text is a present reference and fails.
    std::optional<std::string_view> reference;
    std::optional<std::string_view> category;
    bool ok;
  } cases[] = {
      {std::nullopt, "Order", true},    {"order-1", "Order", true},  {"proj-1", "Project", true},
      {"sub-1", std::nullopt, true},                              // subscriptionId: any category
      {"proj-1", std::nullopt, true},                             // entityRef: any category
      {"sub-1", "Order", false},        {"odd", "Order", false},  // category compared exactly
      {"missing", std::nullopt, false}, {"ORDER-1", "Order", false}, {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto result = check_ledger_references(index, c.reference, c.category);
    EXPECT_EQ(result.ok(), c.ok) << c.reference.value_or("(none)");
    if (!result.ok()) {
      EXPECT_EQ(result.error(), kMissingReference);
    }
  }
}

// An absent reference passes even when a category is required, while "x" fails with no category
// asked for.
TEST(CheckLedgerReferences, NoEntitiesFailsEveryPresentReference) {
  const EntityCategoryIndex empty;
  EXPECT_EQ(message_of(check_ledger_references(empty, "x", std::nullopt)), kMissingReference);
  EXPECT_TRUE(check_ledger_references(empty, std::nullopt, "Project").ok());
}

}  // namespace
}  // namespace tarnu::ledger
