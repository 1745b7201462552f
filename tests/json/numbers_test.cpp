// Number kinds as read, and the layout doubles are written in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnu::json {
namespace {

// Without a fraction or exponent a number stays an integer as long as it fits: from zero up as
// u64, below zero as i64. So -18446744073709551615 becomes a double although its digits alone
// would fit u64, because the sign sends it to the i64 range. Minus zero, tested below, is the
// exception.
TEST(NumberKinds, IntegersFitTheirRangeOrBecomeDoubles) {
  using K = Value::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* written;  // how the value held is written back
  };
  const Case cases[] = {
      {"0", K::U64, "0"},
      {"18446744073709551615", K::U64, "18446744073709551615"},
      {"18446744073709551616", K::F64, "1.8446744073709552e+19"},  // one past u64
      {"-1", K::I64, "-1"},
      {"-9223372036854775808", K::I64, "-9223372036854775808"},
      {"-9223372036854775809", K::F64, "-9.223372036854776e+18"},  // one past i64
      {"-18446744073709551615", K::F64, "-1.8446744073709552e+19"},
      {"9007199254740993", K::U64, "9007199254740993"},  // exact, not via a double
      {"1e2", K::F64, "100.0"},                          // an exponent makes a double
      {"1.0", K::F64, "1.0"},
      {"-2.5E+3", K::F64, "-2500.0"},
      {"0.1", K::F64, "0.1"},
      {"123456789012345678901234567890", K::F64, "1.2345678901234568e+29"},
  };
  for (const Case& c : cases) {
    Result<Value> v = parse_value(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    // Writing the value back shows that it was held exactly: 9007199254740993 passed through a
    // double would end in 992.
    EXPECT_EQ(to_compact_text(*v), c.written) << c.text;
  }
}

// The text -0 has neither fraction nor exponent, but an integer zero cannot hold the sign, so it
// is read as a double. -1e-400 is too small for a double and keeps its sign as it becomes zero.
TEST(NumberKinds, MinusZeroIsTheNegativeZeroDouble) {
  for (const char* text : {"-0", "-0.0", "-0e5", "-1e-400"}) {
    Result<Value> v = parse_value(text);
    ASSERT_TRUE(v.ok()) << text;
    ASSERT_TRUE(v->is_f64()) << text;
    EXPECT_EQ(v->as_f64(), 0.0) << text;
    // -0.0 == 0.0 holds, so the comparison above cannot tell the two zeros apart; the sign bit
    // can.
    EXPECT_TRUE(std::signbit(v->as_f64())) << text;
  }
}

TEST(NumberKinds, DoublesAreCorrectlyRoundedAtTheEdges) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"1e-400", 0.0},                        // too small: zero, not an error
      {"0e2147483648", 0.0},                  // exponent beyond 32 bits, zero digits
      {"1e-2147483648", 0.0},                 // negative huge exponent
      {"4.9e-324", 4.9406564584124654e-324},  // smallest subnormal
      {"2.2250738585072011e-308", 2.2250738585072009e-308},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072012e-308", 2.2250738585072014e-308},
      {"9007199254740993.0", 9007199254740992.0},  // ties to even
      {"0.30000000000000004", 0.30000000000000004},
  };
  for (const Case& c : cases) {
    Result<Value> v = parse_value(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    ASSERT_TRUE(v->is_f64()) << c.text;
    EXPECT_EQ(v->as_f64(), c.expected) << c.text;
  }
  Result<Value> huge = parse_value("1.7976931348623159e308");  // rounds past the largest double
  ASSERT_FALSE(huge.ok());
  // The number is 22 bytes long, so the range is judged once the whole of it has been consumed.
  EXPECT_EQ(huge.error(), "number out of range at line 1 column 22");
}

TEST(DoubleLayout, PlainFromExponentMinusFiveToFifteenElseExponentForm) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e15 is still written plainly and 1e16 takes an exponent; 0.00001 is plain and 0.000001
  // becomes 1e-6. Whole numbers in plain form get ".0", without which they would read back as
  // integers, while the exponent form needs none. JSON has no number text for NaN and the
  // infinities, so they become null.
  const Case cases[] = {
      {1.0, "1.0"},
      {1e2, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {-1.5, "-1.5"},
      {123456.789, "123456.789"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {-1e-7, "-1e-7"},
      {1e16, "1e+16"},
      {1.8446744073709552e19, "1.8446744073709552e+19"},
      {1e21, "1e+21"},
      {1.23e-18, "1.23e-18"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_double(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(DoubleLayout, WrittenDoublesReadBackAsTheSameDouble) {
  const double samples[] = {
      0.1,     1.0 / 3,           2.0 / 3e10, 6.02214076e23, 1.602176634e-19, 123456789.125, 9007199254740991.0,
      4.35e-5, 99999.99999999999, 1e15 + 0.5};
  for (double x : samples) {
    std::string out;
    append_double(out, x);
    Result<Value> back = parse_value(out);
    ASSERT_TRUE(back.ok()) << out;
    // 9007199254740991.0 would fail here if written without its ".0", as its digits alone read as
    // a u64.
    ASSERT_TRUE(back->is_f64()) << out;
    EXPECT_EQ(back->as_f64(), x) << out;
  }
}

// The smallest i64 is a case of its own: its magnitude, 9223372036854775808, is one more than the
// largest i64, so it cannot be negated within the type.
TEST(IntegerLayout, PlainDigits) {
  std::string out;
  append_u64(out, std::numeric_limits<uint64_t>::max());
  out += ' ';
  append_i64(out, std::numeric_limits<int64_t>::min());
  out += ' ';
  append_u64(out, 0);
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808 0");
}

}  // namespace
}  // namespace tarnu::json
