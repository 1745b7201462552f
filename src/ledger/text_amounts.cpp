#include "ledger/text_amounts.hpp"

#include <algorithm>
#include <vector>

#include "platform/unicode.hpp"

namespace tarnu::ledger {

namespace {

__extension__ typedef __int128 Exact;

// Far below the 128-bit limit, so that a step never overflows before the
// check; no written amount comes near it.
constexpr Exact kLimit = static_cast<Exact>(1000000000000000000LL) * 1000000000000LL;  // 10^30

bool is_number_char(char32_t c) {
  if (c >= U'0' && c <= U'9') return true;
  switch (c) {
    case U'.':
    case U',':
    case U'k':
    case U'K':
    case U'm':
    case U'M':
    case U'w':
    case U'W':
    case U'零':
    case U'〇':
    case U'一':
    case U'二':
    case U'两':
    case U'三':
    case U'四':
    case U'五':
    case U'六':
    case U'七':
    case U'八':
    case U'九':
    case U'十':
    case U'百':
    case U'千':
    case U'万':
    case U'亿':
    case U'点': return true;
    default: return false;
  }
}

Exact unit_value(char32_t c) {
  switch (c) {
    case U'十': return 10;
    case U'百': return 100;
    case U'千': return 1000;
    case U'万': return 10000;
    case U'亿': return 100000000;
    default: return 0;
  }
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) out += platform::next_code_point(text, pos);
  return out;
}

std::string decimal(Exact value) {
  if (value == 0) return "0";
  std::string out;
  for (; value > 0; value /= 10) out += static_cast<char>('0' + static_cast<int>(value % 10));
  std::reverse(out.begin(), out.end());
  return out;
}

// A Chinese numeral with units. A digit that directly follows a unit and
// has no unit of its own counts in the next lower unit, as people mean it:
// 两千五 is 2500, 三万五 35000, 一亿二 120000000, 十五 15; 零 ends that rule
// (一百零五 is 105). 万 and 亿 close a section; 亿 multiplies everything
// before it, so 一万亿 is 10^12 and 一亿二千万 120000000.
std::optional<Exact> read_with_units(std::u32string_view text) {
  Exact below_yi = 0;  // sections closed by 万 since the last 亿
  Exact yi_total = 0;  // everything closed by 亿
  Exact section = 0;
  Exact digit = 0;
  Exact digit_follows = 0;  // the unit the pending digit directly follows, or 0
  Exact previous_unit = 0;  // the unit of the character just read, or 0
  // The pending digit's value in a section that `closing` ends (0 at the
  // end): a digit just before 万 or 亿 has that unit as its own unless it
  // follows a smaller unit (两千五万 is 2500 万).
  auto pending = [&](Exact closing) {
    const bool colloquial = digit_follows > 0 && (closing == 0 || digit_follows < closing);
    return colloquial ? digit * (digit_follows / 10) : digit;
  };
  for (char32_t c : text) {
    if (const std::optional<int> d = chinese_digit_value(c)) {
      digit = *d;
      digit_follows = previous_unit;
      previous_unit = 0;
      continue;
    }
    const Exact unit = unit_value(c);
    if (unit == 0) return std::nullopt;
    if (unit < 10000) {
      section += unit * (digit == 0 ? 1 : digit);
    } else if (unit == 10000) {
      below_yi += std::max<Exact>(section + pending(unit), 1) * unit;
    } else {
      yi_total = std::max<Exact>(yi_total + below_yi + section + pending(unit), 1) * unit;
      below_yi = 0;
    }
    if (unit >= 10000) section = 0;
    digit = 0;
    digit_follows = 0;
    previous_unit = unit;
    if (section > kLimit || below_yi > kLimit || yi_total > kLimit) return std::nullopt;
  }
  return yi_total + below_yi + section + pending(0);
}

// Chinese digits one by one ("一二五零" is "1250"); the empty text stays
// empty.
std::optional<std::string> read_digit_by_digit(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    const std::optional<int> d = chinese_digit_value(c);
    if (!d) return std::nullopt;
    out += static_cast<char>('0' + *d);
  }
  return out;
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "123.450" times the multiplier, written canonically.
std::optional<std::string> canonical_decimal(std::string_view text, Exact multiplier) {
  const size_t point = text.find('.');
  std::string_view integer = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (point != std::string_view::npos && fraction.find('.') != std::string_view::npos) return std::nullopt;
  if (integer.empty() || !all_ascii_digits(integer)) return std::nullopt;
  if (point != std::string_view::npos && (fraction.empty() || !all_ascii_digits(fraction))) return std::nullopt;
  Exact value = 0;
  for (std::string_view part : {integer, fraction}) {
    for (char c : part) {
      value = value * 10 + (c - '0');
      if (value > kLimit) return std::nullopt;
    }
  }
  value *= multiplier;
  if (value > kLimit * 1000) return std::nullopt;
  const std::string written = decimal(value);
  std::string digits;
  if (written.size() < fraction.size() + 1) digits.assign(fraction.size() + 1 - written.size(), '0');
  digits += written;
  if (fraction.empty()) return digits;
  const size_t point_at = digits.size() - fraction.size();
  std::string out = digits.substr(0, point_at);
  std::string_view fraction_digits = std::string_view(digits).substr(point_at);
  while (!fraction_digits.empty() && fraction_digits.back() == '0') fraction_digits.remove_suffix(1);
  if (!fraction_digits.empty()) {
    out += '.';
    out += fraction_digits;
  }
  return out;
}

}  // namespace

std::optional<int> chinese_digit_value(char32_t c) {
  switch (c) {
    case U'零':
    case U'〇': return 0;
    case U'一': return 1;
    case U'二':
    case U'两': return 2;
    case U'三': return 3;
    case U'四': return 4;
    case U'五': return 5;
    case U'六': return 6;
    case U'七': return 7;
    case U'八': return 8;
    case U'九': return 9;
    default: return std::nullopt;
  }
}

std::optional<std::string> read_number_token(std::string_view token) {
  std::string lower = platform::to_lower(token);
  lower.erase(std::remove(lower.begin(), lower.end(), ','), lower.end());
  if (std::any_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::u32string chars = code_points(lower);
    Exact multiplier = 1;
    switch (chars.back()) {
      case U'k':
      case U'千': multiplier = 1000; break;
      case U'm': multiplier = 1000000; break;
      case U'w':
      case U'万': multiplier = 10000; break;
      default: break;
    }
    if (multiplier != 1) {
      chars.pop_back();
      std::string rest;
      for (char32_t c : chars) platform::append_utf8(rest, c);
      return canonical_decimal(rest, multiplier);
    }
    return canonical_decimal(lower, 1);
  }
  const std::u32string chars = code_points(lower);
  const size_t point = chars.find(U'点');
  const std::u32string_view all(chars);
  const std::u32string_view integer = all.substr(0, point);
  if (point != std::u32string::npos && all.substr(point + 1).find(U'点') != std::u32string_view::npos) {
    return std::nullopt;
  }
  std::string written;
  if (integer.find_first_of(U"十百千万亿") != std::u32string_view::npos) {
    const std::optional<Exact> value = read_with_units(integer);
    if (!value) return std::nullopt;
    written = decimal(*value);
  } else {
    std::optional<std::string> digits = read_digit_by_digit(integer);
    if (!digits) return std::nullopt;
    written = std::move(*digits);
  }
  if (point != std::u32string::npos) {
    const std::optional<std::string> fraction = read_digit_by_digit(all.substr(point + 1));
    if (!fraction) return std::nullopt;
    written += '.';
    written += *fraction;
  }
  return canonical_decimal(written, 1);
}

bool amount_in_text(std::string_view amount, std::string_view raw_text) {
  while (!amount.empty() && amount.front() == '-') amount.remove_prefix(1);
  const std::optional<std::string> target = read_number_token(amount);
  if (!target) return false;
  std::string token;
  auto closes_on_target = [&] {
    if (token.empty()) return false;
    const bool found = read_number_token(token) == target;
    token.clear();
    return found;
  };
  for (size_t pos = 0; pos < raw_text.size();) {
    const size_t start = pos;
    char32_t c = platform::next_code_point(raw_text, pos);
    if (c >= U'０' && c <= U'９') c = U'0' + (c - U'０');
    if (is_number_char(c)) {
      if (c < 0x80) {
        token += static_cast<char>(c);
      } else {
        token.append(raw_text.substr(start, pos - start));
      }
    } else if (closes_on_target()) {
      return true;
    }
  }
  return closes_on_target();
}

}  // namespace tarnu::ledger
