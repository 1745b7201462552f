// Amounts in the raw text: written numbers read to one canonical value, and
// an amount is found only where the text writes it. The Chinese numerals
// come from the table shared with the page's bookkeeping parser.
#include "ledger/text_amounts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace tarnu::ledger {
namespace {

struct SharedCase {
  std::string text;
  std::string value;  // canonical decimal text
  std::string rule;
};

std::vector<SharedCase> shared_chinese_numbers() {
  std::ifstream in(std::string(TARNU_SHARED_TEST_DATA_DIR) + "/chinese_numbers.json");
  std::stringstream text;
  text << in.rdbuf();
  Result<json::Value> parsed = json::parse_value(text.str());
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
  std::vector<SharedCase> cases;
  if (!parsed.ok()) return cases;
  for (const json::Value& item : parsed->as_array()) {
    const json::Object& o = item.as_object();
    const json::Value& value = *o.find("value");
    std::string written;
    if (value.is_string()) {
      written = value.as_string();  // decimal text, exact for every reader
    } else if (value.is_u64()) {
      written = std::to_string(value.as_u64());
    } else {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.15g", value.as_f64());
      written = buffer;
    }
    cases.push_back({o.find("text")->as_string(), written, o.find("rule")->as_string()});
  }
  return cases;
}

TEST(ChineseNumbers, SharedTableReadsAsPeopleMeanIt) {
  const std::vector<SharedCase> cases = shared_chinese_numbers();
  ASSERT_GE(cases.size(), 10u);
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.text + " reads " + c.value + ": " + c.rule);
    // Full-width characters are folded in the raw text before tokens are
    // cut, so only amount_in_text meets them.
    const bool full_width = c.text.find("\xEF\xBC") != std::string::npos;
    if (!full_width) {
      EXPECT_EQ(read_number_token(c.text), std::optional<std::string>(c.value));
    }
    // The amount is found in a sentence that writes it that way.
    EXPECT_TRUE(amount_in_text(c.value, "午饭花了" + c.text + "元"));
  }
}

// The readings the colloquial rule mends: each would otherwise read as a
// different amount and let a wrong model number pass the evidence check.
TEST(ChineseNumbers, ColloquialDigitsDoNotReadAsOnes) {
  EXPECT_FALSE(amount_in_text("2005", "两千五"));
  EXPECT_FALSE(amount_in_text("105", "一百五"));
  EXPECT_FALSE(amount_in_text("30005", "三万五"));
  EXPECT_FALSE(amount_in_text("100010000", "一万亿"));
}

TEST(ReadNumberToken, ArabicFormsAndRefusals) {
  struct Case {
    const char* token;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"1,250", "1250"},
      {"1.25k", "1250"},
      {"1.25K", "1250"},
      {"1.5w", "15000"},
      {"1.5万", "15000"},
      {"3千", "3000"},
      {"2m", "2000000"},
      {"12.50", "12.5"},
      {"1250.00", "1250"},
      {"0.50", "0.5"},
      {"007", "7"},
      {"0", "0"},
      {"3百", std::nullopt},
      {"2亿", std::nullopt},
      {"3k5", std::nullopt},
      {"1250.", std::nullopt},
      {"1.2.3", std::nullopt},
      {".5", std::nullopt},
      {"k100", std::nullopt},
      {"点五", std::nullopt},
      {"三点", std::nullopt},
      {"一点二点三", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_number_token(c.token), c.expected) << c.token;
}

TEST(ReadNumberToken, HugeValuesAreNoNumber) {
  EXPECT_EQ(read_number_token(std::string(60, '9')), std::nullopt);
  EXPECT_EQ(read_number_token("亿亿亿亿亿"), std::nullopt);
}

TEST(ChineseDigitValue, DigitsAndOthers) {
  EXPECT_EQ(chinese_digit_value(U'零'), 0);
  EXPECT_EQ(chinese_digit_value(U'〇'), 0);
  EXPECT_EQ(chinese_digit_value(U'两'), 2);
  EXPECT_EQ(chinese_digit_value(U'二'), 2);
  EXPECT_EQ(chinese_digit_value(U'九'), 9);
  EXPECT_EQ(chinese_digit_value(U'十'), std::nullopt);
  EXPECT_EQ(chinese_digit_value(U'5'), std::nullopt);
}

TEST(AmountInText, WaysOfWritingOneAmount) {
  struct Case {
    const char* text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"午饭 1250元", true}, {"￥1,250", true},  {"1250.00", true},
      {"1.25k", true},       {"1.25K", true},    {"一千二百五十", true},
      {"一二五零", true},    {"１２５０", true}, {"总共1250, 已付", true},
      {"12块50", false},     {"OK1250", false},  {"花了1250.", false},
      {"12500", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(amount_in_text("1250.00", c.text), c.expected) << c.text;
}

TEST(AmountInText, SignIsIgnoredAndFractionsCompareExactly) {
  EXPECT_TRUE(amount_in_text("-30", "付了30"));
  EXPECT_TRUE(amount_in_text("--30.5", "付了30.50"));
  EXPECT_FALSE(amount_in_text("30.5", "付了30"));
  EXPECT_FALSE(amount_in_text("abc", "abc"));
}

}  // namespace
}  // namespace tarnu::ledger
