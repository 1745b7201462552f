/*
 * Checks the conversion of money text and ratios into exact integers, and of integers back into
 * canonical text. An asset code fixes the number of decimals; parsing scales an amount by it into
 * 128-bit minor units, and formatting puts the point back in the same place. Ratios become whole
 * millionths instead. JSON values pass a check of shape or type first and then the same numeric
 * rules. Refusals are compared by their full message, so the tests also fix which rule is applied
 * first when an input breaks several.
 */
#include "ledger/amounts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"

namespace tarnu::ledger {
namespace {

// The tables below keep c_str pointers into these strings, so the strings must outlive them and
// stay unmodified. Rewording a message in the ledger means changing it here too.
const std::string kUnknownAsset = "未知币种";
const std::string kBadAmount = "金额必须是符合币种精度的十进制字符串";
const std::string kBadRatio = "比例无效，最多六位小数";

// Decimal text of a 128-bit value, so that failures print readably.
std::string decimal(MinorUnits value) {
  // The digit loop runs only while something is left, so zero would otherwise come out as an empty
  // text.
  if (value == 0) return "0";
  const bool negative = value < 0;
  UnsignedMinorUnits magnitude = static_cast<UnsignedMinorUnits>(value);
  // Negating in the unsigned type works even for the lowest value, whose magnitude does not fit
  // the signed type. For -5 the cast gives 2 to the 128th less 5; inverting gives 4, and adding 1
  // gives 5.
  if (negative) magnitude = ~magnitude + 1;
  std::string out;
  while (magnitude != 0) {
    // Digits come out lowest first, so each goes in front: 1234 grows as 4, 34, 234, 1234.
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + out : out;
}

// The minor units as decimal text, or the message.
std::string parsed(const char* amount, const char* asset) {
  const auto result = parse_amount(Money{amount, asset});
  // Value and message share one text, so a single column can expect either. An unexpected refusal
  // then shows its message in the failure.
  return result.ok() ? decimal(*result) : result.error();
}

// Codes match exactly, with no trimming and no change of case. An empty optional in a row means
// the code must be refused.
TEST(AssetPrecision, ClosedExactTable) {
  struct Case {
    const char* asset;
    std::optional<uint32_t> decimals;
  } cases[] = {
      {"CNY", 2},
      {"USD", 2},
      {"HKD", 2},
      {"TWD", 2},
      {"EUR", 2},
      {"GBP", 2},
      {"SGD", 2},
      {"AUD", 2},
      {"CAD", 2},
      {"JPY", 0},
      {"KRW", 0},
      {"BTC", 8},
      {"ETH", 18},
      {"USDT", 6},
      {"usd", std::nullopt},
      {"Usd", std::nullopt},
      {"USDT ", std::nullopt},
      {" USD", std::nullopt},
      {"", std::nullopt},
      {"XYZ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = asset_precision(c.asset);
    // This asks whether a number is set, not whether it is nonzero. JPY and KRW have 0 decimals
    // and must be accepted.
    if (c.decimals) {
      ASSERT_TRUE(result.ok()) << c.asset;
      EXPECT_EQ(*result, *c.decimals) << c.asset;
    } else {
      ASSERT_FALSE(result.ok()) << c.asset;
      EXPECT_EQ(result.error(), kUnknownAsset);
    }
  }
}

// Short fractions are filled up to the asset's precision, so 0.5 CNY is 50 and 0.05 is 5. Longer
// ones are refused, not rounded, and an asset with no decimals takes no point at all. The whole
// part may have 18 digits; the row with 19 is refused. With ETH's 18 decimals that makes 36
// digits, too many for 64 bits but well within 128. Minus zero is accepted and becomes plain 0.
TEST(ParseAmount, AcceptsTheCanonicalGrammarPerPrecision) {
  struct Case {
    const char* amount;
    const char* asset;
    const char* expected;  // minor units, or the message
  } cases[] = {
      {"0", "CNY", "0"},
      {"0.5", "CNY", "50"},
      {"0.05", "CNY", "5"},
      {"12.34", "CNY", "1234"},
      {"-12.30", "CNY", "-1230"},
      {"-0", "CNY", "0"},
      {"-0.00", "CNY", "0"},
      {"123456789123456789", "CNY", "12345678912345678900"},
      {"100", "JPY", "100"},
      {"1", "ETH", "1000000000000000000"},
      {"999999999999999999.999999999999999999", "ETH", "999999999999999999999999999999999999"},
      {"-999999999999999999.999999999999999999", "ETH", "-999999999999999999999999999999999999"},
      {"0.00000001", "BTC", "1"},
      {"1.5", "USDT", "1500000"},
      // refusals of the format
      {"", "CNY", kBadAmount.c_str()},
      {"-", "CNY", kBadAmount.c_str()},
      {".5", "CNY", kBadAmount.c_str()},
      {"1.", "CNY", kBadAmount.c_str()},
      {"01", "CNY", kBadAmount.c_str()},
      {"00.1", "CNY", kBadAmount.c_str()},
      {"+1", "CNY", kBadAmount.c_str()},
      {" 1", "CNY", kBadAmount.c_str()},
      {"1 ", "CNY", kBadAmount.c_str()},
      {"1e3", "CNY", kBadAmount.c_str()},
      {"1,000", "CNY", kBadAmount.c_str()},
      {"1.2.3", "CNY", kBadAmount.c_str()},
      {"--1", "CNY", kBadAmount.c_str()},
      {"1.234", "CNY", kBadAmount.c_str()},
      {"1-", "CNY", kBadAmount.c_str()},
      {"１", "CNY", kBadAmount.c_str()},  // full-width digit
      {"1234567891234567891", "CNY", kBadAmount.c_str()},
      {"100.0", "JPY", kBadAmount.c_str()},
      {"100.", "JPY", kBadAmount.c_str()},
      {"0.000000001", "BTC", kBadAmount.c_str()},
      {"1.0000001", "USDT", kBadAmount.c_str()},
      // the asset is judged first
      {"1.2.3", "usd", kUnknownAsset.c_str()},
      {"12.5", "XYZ", kUnknownAsset.c_str()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.amount, c.asset), c.expected) << c.amount << " " << c.asset;
  }
}

// The fraction is written at full width, so 500 gives 5.00 and zero BTC has eight zeros. The sign
// needs care below one unit: -5 divided by 100 is 0, which has lost its minus, yet the text must
// be -0.05.
TEST(FormatMinorUnits, WritesCanonicalText) {
  struct Case {
    MinorUnits value;
    const char* asset;
    const char* text;
  } cases[] = {
      {12345, "CNY", "123.45"},
      {5, "CNY", "0.05"},
      {500, "CNY", "5.00"},
      {-5, "USD", "-0.05"},
      {7, "JPY", "7"},
      {0, "JPY", "0"},
      {-7, "KRW", "-7"},
      {0, "BTC", "0.00000000"},
      {-1, "BTC", "-0.00000001"},
      {1, "ETH", "0.000000000000000001"},
  };
  for (const Case& c : cases) {
    const auto money = format_minor_units(c.value, c.asset);
    ASSERT_TRUE(money.ok());
    EXPECT_EQ(money->amount, c.text);
    EXPECT_EQ(money->asset, c.asset);
  }
  const auto unknown = format_minor_units(1, "cny");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), kUnknownAsset);
}

// The lowest value's magnitude is one more than the highest value, so simply negating it would
// overflow. The two JPY texts differ in the last digit, 7 against 8. These texts have more whole
// digits than parse_amount takes, so no round trip is tried here.
TEST(FormatMinorUnits, WritesTheFullMagnitudeAtThe128BitExtremes) {
  const MinorUnits most = std::numeric_limits<MinorUnits>::max();
  const MinorUnits least = std::numeric_limits<MinorUnits>::min();
  EXPECT_EQ(format_minor_units(most, "JPY")->amount, "170141183460469231731687303715884105727");
  EXPECT_EQ(format_minor_units(least, "JPY")->amount, "-170141183460469231731687303715884105728");
  EXPECT_EQ(format_minor_units(least, "ETH")->amount, "-170141183460469231731.687303715884105728");
  EXPECT_EQ(format_minor_units(most, "CNY")->amount, "1701411834604692317316873037158841057.27");
}

TEST(FormatMinorUnits, RoundTripsWithParseAmount) {
  const char* amounts[] = {"0.01", "-0.01", "123456789123456789.99", "-5.00", "0.00"};
  for (const char* amount : amounts) {
    const auto units = parse_amount(Money{amount, "CNY"});
    ASSERT_TRUE(units.ok()) << amount;
    const auto money = format_minor_units(*units, "CNY");
    ASSERT_TRUE(money.ok());
    // Units are compared rather than texts, because several spellings can mean one amount.
    EXPECT_EQ(decimal(*parse_amount(*money)), decimal(*units)) << amount;
  }
  // The sign of minus zero is gone once it is an integer, so it is written back as 0.00.
  EXPECT_EQ(format_minor_units(*parse_amount(Money{"-0", "CNY"}), "CNY")->amount, "0.00");
}

// Values as the JSON parser makes them, from their text.
json::Value parsed_value(std::string_view text) {
  // An ASSERT needs a function returning void, so a bad sample is recorded with EXPECT and a
  // default value is returned in its place.
  auto value = json::parse_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// An extra key, a missing one or a bare number gives the shape message before the amount is looked
// at. Once the shape holds, the asset is judged and then the digits, so 12.505 CNY fails for its
// third decimal.
TEST(CheckMoneyValue, ShapeFirstThenTheAmountRules) {
  const std::string kBadShape = "金额格式无效";
  struct Case {
    const char* json;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"amount":"12.50","asset":"CNY"})", std::nullopt},
      {R"(["12.50","CNY"])", std::nullopt},
      {R"({"amount":12.5,"asset":"CNY"})", kBadShape},
      {R"({"amount":"12.5","asset":"CNY","note":"x"})", kBadShape},
      {R"({"amount":"12.5"})", kBadShape},
      {R"(["12.50"])", kBadShape},
      {R"("12.50 CNY")", kBadShape},
      {"null", kBadShape},
      {R"({"amount":"12.5","asset":"XYZ"})", kUnknownAsset},
      {R"({"amount":"12.505","asset":"CNY"})", kBadAmount},
  };
  for (const Case& c : cases) {
    const auto result = check_money_value(parsed_value(c.json));
    if (c.message) {
      ASSERT_FALSE(result.ok()) << c.json;
      EXPECT_EQ(result.error(), *c.message) << c.json;
    } else {
      EXPECT_TRUE(result.ok()) << c.json;
    }
  }
}

// Weights from 0 to 1 become whole millionths. Scaling 0.1 or 0.7 may miss the integer by a
// rounding error, which must be tolerated, while 0.1234567 scales to 123456.7 and must be refused,
// as must half a millionth. Not-a-number compares false with both bounds, so a check that only
// looks for values outside them would let it through.
TEST(ParseShareWeight, SixDecimalsOfAWhole) {
  struct Case {
    double weight;
    std::optional<uint64_t> millionths;
  } cases[] = {
      {0.0, 0},
      {1.0, 1'000'000},
      {0.000001, 1},
      {0.25, 250'000},
      {0.333333, 333'333},
      {0.1, 100'000},  // no exact binary form, still six decimals
      {0.7, 700'000},
      {-0.0, 0},
      {1.000001, std::nullopt},
      {-0.000001, std::nullopt},
      {0.0000005, std::nullopt},
      {0.1234567, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = parse_share_weight(c.weight);
    // A weight of 0 has a set expectation of 0, so the test is for presence and not for the
    // number.
    if (c.millionths) {
      ASSERT_TRUE(result.ok()) << c.weight;
      EXPECT_EQ(*result, *c.millionths) << c.weight;
    } else {
      ASSERT_FALSE(result.ok()) << c.weight;
      EXPECT_EQ(result.error(), kBadRatio);
    }
  }
}

// A value that is not a number gets its own message, even a text that spells a valid rate. Numbers
// then follow the weight rule with its message: 2 is above 1, and 0.12345678 has eight decimals.
// An integer 1 counts as a number and gives 1000000.
TEST(ParseTaxRate, NumbersOnlyThenTheShareWeightRule) {
  const std::string kBadTaxRate = "预留比例无效";
  struct Case {
    const char* json;
    const char* expected;  // millionths, or the message
  } cases[] = {
      {"0.1", "100000"},
      {"1", "1000000"},
      {"0", "0"},
      {"0.0", "0"},
      {"-1", kBadRatio.c_str()},
      {"2", kBadRatio.c_str()},
      {"0.12345678", kBadRatio.c_str()},
      {"\"0.1\"", kBadTaxRate.c_str()},
      {"null", kBadTaxRate.c_str()},
      {"true", kBadTaxRate.c_str()},
      {"[0.1]", kBadTaxRate.c_str()},
  };
  for (const Case& c : cases) {
    const auto result = parse_tax_rate(parsed_value(c.json));
    EXPECT_EQ(result.ok() ? std::to_string(*result) : result.error(), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace tarnu::ledger
