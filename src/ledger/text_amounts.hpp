// Amounts as people write them in a capture's raw text: Arabic digits with
// thousands separators and k/m/w/千/万 suffixes, full-width digits, and
// Chinese numerals read the way they are meant ("两千五" is 2500, "一万亿"
// is 10^12).
//
// Values are exact (128-bit integers scaled by their fraction digits); no
// floating point is used and nothing here fails: a token that cannot be
// read matches nothing. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnu::ledger {

// 零 and 〇 read 0, 一 1, 二 and 两 2, 三 3 ... 九 9; any other character is
// not a digit.
std::optional<int> chinese_digit_value(char32_t c);

// One written number ("1,250", "1.25k", "1.5万", "一千二百五十", "三点五")
// as its canonical decimal text: ASCII digits, no sign, no leading zeros
// beyond one, no trailing fraction zeros, no point without a fraction. None
// when the token is not a number.
std::optional<std::string> read_number_token(std::string_view token);

// Whether the raw text writes the amount (a Money amount text; its sign is
// ignored): some run of number characters in the text reads to the same
// canonical value.
bool amount_in_text(std::string_view amount, std::string_view raw_text);

}  // namespace tarnu::ledger
