// The closed table of assets and exact amounts of money.
//
// An amount is held as a signed 128-bit count of its asset's smallest unit
// (minor units) and moves to and from the decimal text of Money only through
// parse_amount and format_minor_units; no amount ever passes through
// floating point. Share weights and tax rates are fractions of one read
// into millionths. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.hpp"
#include "ledger/money.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

__extension__ typedef __int128 MinorUnits;
__extension__ typedef unsigned __int128 UnsignedMinorUnits;

// The asset's number of decimals, or "未知币种" (exact, case-sensitive match).
Result<uint32_t> asset_precision(std::string_view asset);

// The amount text as minor units of its asset: an optional leading "-",
// 1 to 18 integer digits without a leading zero, and optionally "." with 1
// to the asset's decimals digits. "未知币种" is answered before the amount
// is looked at; every malformed amount answers
// "金额必须是符合币种精度的十进制字符串".
Result<MinorUnits> parse_amount(const Money& money);

// The canonical Money for a count of minor units: a minus sign only for
// negative values, at least one integer digit and exactly the asset's
// decimals after the point ("5.00", "-0.05", "7"). Or "未知币种".
Result<Money> format_minor_units(MinorUnits value, std::string_view asset);

// A JSON value meant to be a Money: its reading error becomes "金额格式无效",
// then parse_amount's message, if any.
Result<void> check_money_value(const json::Value& value);

// A share weight from 0 to 1 with at most six decimals, as millionths
// (1000000 is one whole). Else "比例无效，最多六位小数".
Result<uint64_t> parse_share_weight(double weight);

// The tax rate of the finance preferences: a JSON number that passes
// parse_share_weight; any other JSON value answers "预留比例无效".
Result<uint64_t> parse_tax_rate(const json::Value& rate);

}  // namespace tarnu::ledger
