/*
 * Turns decimal amount texts into exact integer counts of an asset's smallest unit and back, and
 * fractions into millionths. Both amount directions look up the asset's decimals in one constant
 * table first, so an unlisted asset is refused before a digit is read or written. Money that
 * arrives as JSON goes through the same parser, and a numeric tax rate ends in the share weight
 * check.
 */
#include "ledger/amounts.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace tarnu::ledger {
namespace {

constexpr const char* kUnknownAsset = "未知币种";
constexpr const char* kBadAmount = "金额必须是符合币种精度的十进制字符串";
constexpr const char* kBadMoneyValue = "金额格式无效";
constexpr const char* kBadRatio = "比例无效，最多六位小数";
constexpr const char* kBadTaxRate = "预留比例无效";

// At most 18 integer digits plus at most 18 fraction digits (ETH): 36
// decimal digits, below 2^127 (about 1.7e38), so parsing cannot overflow.
constexpr size_t kMaxIntegerDigits = 18;

constexpr std::array<std::pair<std::string_view, uint32_t>, 14> kAssets = {{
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
}};

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<uint32_t> asset_precision(std::string_view asset) {
  for (const auto& [code, decimals] : kAssets) {
    if (asset == code) return decimals;
  }
  return fail(kUnknownAsset);
}

Result<MinorUnits> parse_amount(const Money& money) {
  auto precision = asset_precision(money.asset);
  if (!precision) return precision.take_error();
  const size_t decimals = *precision;

  std::string_view text = money.amount;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);

  const size_t point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text as the integer part.
  const std::string_view integer = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (point != std::string_view::npos && fraction.find('.') != std::string_view::npos) {
    return fail(kBadAmount);
  }
  if (integer.empty() || integer.size() > kMaxIntegerDigits || !all_ascii_digits(integer)) {
    return fail(kBadAmount);
  }
  if (integer.size() > 1 && integer.front() == '0') return fail(kBadAmount);
  // An asset with no decimals refuses any point: "7." has an empty fraction and "7.0" has one
  // digit too many.
  if (point != std::string_view::npos) {
    if (fraction.empty() || fraction.size() > decimals || !all_ascii_digits(fraction)) {
      return fail(kBadAmount);
    }
  }

  // Both digit runs go into one integer, then zeros fill up the missing decimals: "12.5" in CNY
  // runs 12, 125, 1250.
  MinorUnits value = 0;
  for (char c : integer) value = value * 10 + (c - '0');
  for (char c : fraction) value = value * 10 + (c - '0');
  for (size_t i = fraction.size(); i < decimals; ++i) value *= 10;
  // "-0" is accepted and becomes plain 0, so its sign does not come back on formatting.
  return negative ? -value : value;
}

Result<Money> format_minor_units(MinorUnits value, std::string_view asset) {
  auto precision = asset_precision(asset);
  if (!precision) return precision.take_error();
  const size_t decimals = *precision;

  // The magnitude as unsigned, so that the most negative value (whose
  // negation does not fit in the signed type) is written correctly.
  UnsignedMinorUnits magnitude = static_cast<UnsignedMinorUnits>(value);
  if (value < 0) magnitude = ~magnitude + 1;
  std::string digits;
  // The body runs at least once, so that zero still yields the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  // Pads so that a digit remains before the point: -5 in CNY goes "5", "005", "0.05", "-0.05".
  if (digits.size() < decimals + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - decimals, 1, '.');
  if (value < 0) digits.insert(0, 1, '-');
  return Money{std::move(digits), std::string(asset)};
}

Result<void> check_money_value(const json::Value& value) {
  // The reader's own wording is dropped: the user sees one message for any
  // shape that is not a Money.
  auto money = json::record_from_value_ref<Money>(value);
  if (!money) return fail(kBadMoneyValue);
  auto units = parse_amount(*money);
  if (!units) return units.take_error();
  return {};
}

Result<uint64_t> parse_share_weight(double weight) {
  // NaN fails both comparisons, so only the isfinite test keeps it out.
  if (!std::isfinite(weight) || weight < 0 || weight > 1) return fail(kBadRatio);
  // 0.25 gives exactly 250000; 0.1234567 gives about 123456.7, which lies 0.3 from the nearest
  // whole number and is refused.
  const double product = weight * 1'000'000.0;
  const double rounded = std::round(product);  // halves away from zero
  // Tolerates the representation error of decimals such as 0.1 while
  // refusing a seventh decimal.
  if (std::fabs(product - rounded) > 0.00001) return fail(kBadRatio);
  return static_cast<uint64_t>(rounded);
}

Result<uint64_t> parse_tax_rate(const json::Value& rate) {
  double value;
  switch (rate.kind()) {
    case json::Value::Kind::U64: value = static_cast<double>(rate.as_u64()); break;
    case json::Value::Kind::I64: value = static_cast<double>(rate.as_i64()); break;
    case json::Value::Kind::F64: value = rate.as_f64(); break;
    default: return fail(kBadTaxRate);
  }
  return parse_share_weight(value);
}

}  // namespace tarnu::ledger
