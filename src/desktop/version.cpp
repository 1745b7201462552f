/*
 * Parses version texts of the form major.minor.patch with optional pre-release and build parts,
 * and orders the results. The parser cuts the optional parts off the end before reading the three
 * numbers. Comparison relies on the parser's ban on leading zeros, which lets it rank numeric
 * identifiers by length without converting them.
 */
#include "desktop/version.hpp"

#include <charconv>

namespace tarnu::desktop {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

bool identifier_chars(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return !s.empty();
}

// "0" passes but "01" does not. A value too large for 64 bits makes from_chars report an error and
// is refused, not wrapped.
bool number(std::string_view s, uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// An empty part is refused, which catches "a..b" and a trailing dot. numeric_rule adds the ban on
// leading zeros in all-digit parts.
bool identifiers(std::string_view s, bool numeric_rule, std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!identifier_chars(part)) return false;
    if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto bad = [&] { return fail("invalid version \"" + std::string(text) + "\""); };
  Version v;
  std::string_view rest = text;
  // The build part goes first because it may contain "-": in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!identifiers(rest.substr(plus + 1), false, v.build)) return bad();
    rest = rest.substr(0, plus);
  }
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (!identifiers(rest.substr(dash + 1), true, v.pre_release)) return bad();
    rest = rest.substr(0, dash);
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    if (!number(rest.substr(0, dot), *parts[i])) return bad();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

// Build parts are ignored, so versions differing only there compare equal.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // With equal numbers, a release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    // Numbers compare by value: "rc.2" is below "rc.10" because "2" is shorter than "10".
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below one with letters or dashes.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the shorter list is lower: "alpha" comes before
  // "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tarnu::desktop
