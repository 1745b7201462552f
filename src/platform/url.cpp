/*
 * Parses absolute URLs with the URL standard's state machine and writes them back in normal form.
 * parse_url cleans the input and Parser feeds it byte by byte to step, which fills a Url. A state
 * that meets a byte belonging to the next one moves the pointer back, so that the byte is read
 * again there. Hosts go to parse_host, which tells IPv6, opaque, IPv4 and domain hosts apart. A
 * failure at any depth ends the parse with an empty optional.
 */
#include "platform/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>

#include "platform/hex.hpp"
#include "platform/unicode.hpp"

namespace tarnu::platform {
namespace {

// Bytes are passed as ints from 0 to 255, so -1 marks the end without clashing with a NUL byte in
// the input.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller has checked is_ascii_hex first; for other characters the result means nothing.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The percent-encode sets. Every byte of a non-ASCII code point is above
// 0x7E and so in every set: encoding UTF-8 byte by byte is the same as
// encoding code point by code point.
bool in_c0_control_set(uint8_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(uint8_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(uint8_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(uint8_t c) { return in_query_set(c) || c == '\''; }
// The sets nest: query within path within userinfo. A percent sign is in none of them, so text
// already escaped, such as "%41", passes through and is not escaped twice.
bool in_path_set(uint8_t c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(uint8_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}

void append_encoded(std::string& out, uint8_t c, bool (*in_set)(uint8_t)) {
  if (in_set(c)) {
    out += '%';
    out += upper_hex_digit(c >> 4);
    out += upper_hex_digit(c);
  } else {
    out += static_cast<char>(c);
  }
}

std::string encoded(std::string_view text, bool (*in_set)(uint8_t)) {
  std::string out;
  for (char c : text) append_encoded(out, static_cast<uint8_t>(c), in_set);
  return out;
}

bool is_forbidden_host_code_point(uint8_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// A percent sign is refused here though opaque hosts may hold one: a domain has been
// percent-decoded by the time it is checked, so one that is left is no escape.
bool is_forbidden_domain_code_point(uint8_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One part of an IPv4 address: decimal, octal after a leading 0, or hex
// after 0x. Values are clamped above 2^32 so that huge inputs cannot wrap.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, which is what refuses "1..2".
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it is left empty by the prefix removal and counts as 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    // "010" is 8 and "08" fails. A lone "0" is too short for this branch and stays decimal.
    radix = 8;
    input.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // The clamp is above the largest limit parse_ipv4 tests, 2^32, so a clamped value is still
    // refused. It is also small enough that times 16 plus 15 fits in 64 bits. The loop runs on, so
    // a bad digit further along still fails the part.
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

// Gives at least one part, even for an empty text, so callers may use back(). "a." gives "a" and
// an empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host has to be an IPv4 address. After a yes there is no way back to a domain:
// "foo.1" goes to parse_ipv4 and fails on "foo". One trailing dot is passed over.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // One trailing dot is allowed. An input that is empty altogether keeps its one part and fails as
  // a number below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const size_t count = numbers.size();
  // The last part fills all the bytes the earlier ones leave. "1.256" has two parts, so the limit
  // is 2^24 and the address is 2^24 + 256, written 1.0.1.0. Four parts leave 2^8, a single part
  // 2^32.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---- IPv6 ----

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  // piece_index is the next piece to write. compress is the index just after a "::", or -1 while
  // none has been seen; pieces from there on are moved to the end once the input is read.
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? static_cast<int>(static_cast<uint8_t>(in[i])) : kEof; };
  if (at(p) == ':') {
    // A leading colon has to be half of a "::", so ":1" fails. The "::" takes up one piece of its
    // own.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != kEof) {
    // Input left over after eight pieces is refused, which also keeps the writes below inside the
    // array.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros on either side open.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Stops at four digits. A fifth is neither a dot nor a colon nor the end, so it is refused
    // below.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex; this goes back to read them again as decimal.
      p -= length;
      // Two pieces must still be free, so the address can start no later than piece 6.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        // Every number but the first needs a dot before it, and a fifth number or other trailing
        // text fails here.
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 is stored first, then 192 * 256 + 168 gives 0xC0A8. The
        // index moves on after the second and fourth number.
        address[static_cast<size_t>(piece_index)] =
            static_cast<uint16_t>(address[static_cast<size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // One colon at the end, as in "1:", is an error. In "1::" the second colon is still there
      // and is taken at the top of the loop.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[static_cast<size_t>(piece_index)] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces read after the "::" to the end, last one first. "1::2:3" ends with compress
    // 2 and piece_index 4, so two swaps take 3 from index 3 to 7 and 2 from index 2 to 6. The
    // zeros swapped back fill the gap.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<size_t>(piece_index)], address[static_cast<size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // With no "::" to stand for zeros, all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1;
  // Starting at 1 leaves out a single zero piece, and the strict comparison below keeps the first
  // of two equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const uint16_t piece = address[static_cast<size_t>(i)];
    // Skips the rest of the compressed run. The first piece that isn't zero ends the skipping, so
    // later zeros are written.
    if (ignore_zero && piece == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more makes the "::".
      // 1:0:0:0:0:0:0:1 becomes "1:" then ":" then "1". At the start there is no such colon, so
      // both are written.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, so 0x00A0 gives "a0". The last digit is written regardless,
      // which leaves "0" for a zero piece.
      if (digit != 0 || started || shift == 0) {
        out += hex_digit(static_cast<unsigned>(digit));
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts ----

// UTS #46 ToASCII as the URL standard asks for it: non-transitional, with
// the bidi and joiner checks, without the STD3 rules, and with hyphen and
// DNS-length faults not counted. An ASCII domain with no "xn--" label maps
// to its lower-case form, so ICU is only asked about the rest.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered = ascii ? ascii_lowered(domain) : domain;
  if (ascii) {
    bool has_punycode = false;
    for (std::string_view label : split_dots(lowered)) {
      // Looks at the lower-cased labels, so "XN--" is found as well.
      has_punycode = has_punycode || label.substr(0, 4) == "xn--";
    }
    if (!has_punycode) return lowered;
  }
  // One converter for the process: ICU's UTS #46 objects are immutable and
  // safe to share between threads.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  // The opening is tried once. If it failed, domains that need ICU are refused for the rest of the
  // process, while plain ASCII ones still pass above.
  if (idna == nullptr) return std::nullopt;
  constexpr uint32_t kNotCounted = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string output(lowered.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, lowered.data(), static_cast<int32_t>(lowered.size()), output.data(),
                               static_cast<int32_t>(output.size()), &info, &status);
    // On overflow ICU gives the length it needs, and the second attempt uses just that. Status and
    // info are fresh in each attempt, as an old error would stop the call.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      output.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    // Two kinds of failure: the status tells whether the call worked, info.errors what is wrong
    // with the domain. A call can succeed on a bad domain.
    if (U_FAILURE(status) || (info.errors & ~kNotCounted) != 0) return std::nullopt;
    output.resize(static_cast<size_t>(length));
    std::string result = ascii_lowered(output);
    // A domain made of characters the mapping drops, such as a lone soft hyphen, comes out empty.
    if (result.empty()) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

// A host in its final written form, an IPv6 address with its brackets, and the kind the parse
// settled on.
struct Host {
  std::string text;
  HostKind kind;
};

// Brackets are looked at first and mean IPv6 for any scheme. `is_opaque` is set for schemes that
// aren't special: their hosts are checked and escaped but not decoded, lower-cased or read as
// IPv4.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{serialize_ipv6(*address), HostKind::kIpv6};
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<uint8_t>(c))) return std::nullopt;
    }
    if (input.empty()) return Host{"", HostKind::kEmpty};
    return Host{encoded(input, in_c0_control_set), HostKind::kOpaque};
  }
  // Decoding comes before every other domain step, so "%41" and "A" name the same host. Bytes that
  // don't form UTF-8 become U+FFFD.
  const std::string domain = to_valid_utf8(percent_decode(input));
  const auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // Checked after decoding and mapping, since either can bring in a forbidden character: "%2F" in
  // the host is a slash by now.
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<uint8_t>(c))) return std::nullopt;
  }
  // Tested on the mapped form, so full-width digits also count as a number.
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return Host{std::move(*ipv4), HostKind::kIpv4};
  }
  return Host{*ascii_domain, HostKind::kDomain};
}

// ---- paths ----

bool is_windows_drive_letter(std::string_view s) {
  // Both "C:" and "C|" count as drive letters. The path state rewrites the second form to the
  // first.
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// An escaped dot counts as a dot, so "%2E%2E" climbs a level just as ".." does. The path set
// leaves the escape as written, which is why it is compared here in lower case.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lowered(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string lower = ascii_lowered(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// ---- the basic URL parser ----

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// The state of one parse. run moves the finished Url out, so a Parser serves for a single call.
class Parser {
 public:
  explicit Parser(std::string input) : input_(std::move(input)) {}

  std::optional<Url> run() {
    ptrdiff_t& p = pointer_;
    const ptrdiff_t size = static_cast<ptrdiff_t>(input_.size());
    for (;; ++p) {
      if (!step(at(p))) return std::nullopt;
      // Tested after the step, because the step may have moved p back. A state that does so at the
      // end of input leaves p below size, and the next state gets its own turn with kEof. Such a
      // step back followed by the loop's ++p reads the same byte again.
      if (p >= size) break;
    }
    return std::move(url_);
  }

 private:
  int at(ptrdiff_t i) const {
    return i >= 0 && i < static_cast<ptrdiff_t>(input_.size())
               ? static_cast<int>(static_cast<uint8_t>(input_[static_cast<size_t>(i)]))
               : kEof;
  }
  // Looks at the text after the current byte, not at the byte itself.
  bool remaining_starts_with(std::string_view text) const {
    const size_t from = static_cast<size_t>(pointer_ + 1);
    return from <= input_.size() && std::string_view(input_).substr(from).starts_with(text);
  }
  bool special() const { return url_.is_special(); }
  bool is_path_end(int c) const { return c == kEof || c == '/' || (special() && c == '\\'); }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) {
      return;
    }
    if (!url_.path.empty()) url_.path.pop_back();
  }

  bool set_host(std::string_view text) {
    auto host = parse_host(text, !special());
    if (!host) return false;
    url_.host = std::move(host->text);
    url_.host_kind = host->kind;
    return true;
  }

  // One run of the state machine on the code point c (a byte, or kEof).
  // Answers false on failure.
  bool step(int c) {
    ptrdiff_t& p = pointer_;
    switch (state_) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::kScheme;
          return true;
        }
        return false;  // no scheme, and there is no base URL
      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
          return true;
        }
        if (c != ':') return false;
        url_.scheme = std::move(buffer_);
        // A moved-from string has unspecified contents, so it is emptied before the next state
        // appends to it.
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining_starts_with("/")) {
          state_ = State::kPathOrAuthority;
          // Passes over the slash just looked at, so kPathOrAuthority starts on the byte after it.
          // In "foo:/x" it sees "x" and turns to the path.
          ++p;
        } else {
          // Setting opaque_path, even to nothing, marks the URL as one without segments, as in
          // "mailto:a@b".
          url_.opaque_path = "";
          state_ = State::kOpaquePath;
        }
        return true;
      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with("/")) {
          ++p;
        } else {
          --p;
        }
        return true;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p;
        }
        return true;
      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p;
        }
        return true;
      // Credentials can't be told from a host until an "@" or the end of the authority is met, so
      // the bytes are held in buffer_ until then.
      case State::kAuthority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials and is put back escaped. For
          // "a@b@h" the second one makes the buffer "%40b" and the username "a%40b".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char ch : buffer_) {
            // The first colon parts the username from the password. Later ones are escaped, so
            // "u:p:q@h" has the password "p%3Aq".
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<uint8_t>(ch),
                           in_userinfo_set);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // Goes back to the first byte after the last "@", or to the start of the authority, so
          // that kHost reads it again. The extra 1 makes up for the loop's ++p. buffer_ holds raw
          // input bytes here, so its size is the distance.
          p -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::kHost:
        // Colons inside brackets belong to an IPv6 address and don't start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          if (!set_host(buffer_)) return false;
          buffer_.clear();
          state_ = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer_.empty()) return false;
          if (!set_host(buffer_)) return false;
          buffer_.clear();
          state_ = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
          return true;
        }
        if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              // Tested after every digit, so a long run of digits stops before it could wrap 32
              // bits.
              if (port > 65535) return false;
            }
            const auto fallback = default_port(url_.scheme);
            if (fallback && *fallback == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::kPathStart;
          --p;
          return true;
        }
        return false;
      case State::kFile:
        url_.host = "";
        url_.host_kind = HostKind::kEmpty;
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else {
          state_ = State::kPath;
          --p;
        }
        return true;
      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          state_ = State::kPath;
          --p;
        }
        return true;
      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // buffer_ is not cleared on this branch: kPath goes on with the drive letter already in
          // it.
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/x" keeps C: as the first path segment, not a host.
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            state_ = State::kPathStart;
          } else {
            if (!set_host(buffer_)) return false;
            if (*url_.host == "localhost") {
              url_.host = "";
              url_.host_kind = HostKind::kEmpty;
            }
            buffer_.clear();
            state_ = State::kPathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        } else if (c != kEof) {
          state_ = State::kPath;
          if (c != '/') --p;
        }
        return true;
      case State::kPath:
        if (is_path_end(c) || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // Dot segments are settled before the segment is stored, so none stay in the path.
          if (is_double_dot(buffer_)) {
            shorten_path();
            // With no slash to follow, an empty segment keeps the trailing slash: "/a/b/.."
            // shortens to "a", then adds "", giving "/a/". In "/a/../c" a slash follows and the
            // path is just "/c".
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            // Only the first segment of a file URL is treated as a drive, so "C|" becomes "C:"
            // there and stays as it is further down.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            // The query is set though still empty, so "/x?" keeps its question mark in href.
            // Fragments work the same way.
            url_.query = "";
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment = "";
            state_ = State::kFragment;
          }
        } else {
          append_encoded(buffer_, static_cast<uint8_t>(c), in_path_set);
        }
        return true;
      case State::kOpaquePath:
        if (c == '?') {
          url_.query = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::kFragment;
        } else if (c != kEof) {
          // Only control and non-ASCII bytes are escaped. Spaces, dots and slashes stay as they
          // are.
          append_encoded(*url_.opaque_path, static_cast<uint8_t>(c), in_c0_control_set);
        }
        return true;
      case State::kQuery:
        // The query is collected raw and escaped when it ends. Special schemes also escape the
        // apostrophe, so "it's" becomes "it%27s" under http.
        if (c == '#' || c == kEof) {
          *url_.query += encoded(buffer_, special() ? in_special_query_set : in_query_set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = "";
            state_ = State::kFragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::kFragment:
        if (c != kEof) append_encoded(*url_.fragment, static_cast<uint8_t>(c), in_fragment_set);
        return true;
    }
    return false;
  }

  std::string input_;
  // Signed, as states move it backwards. It stands on the byte that step is handling.
  ptrdiff_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  // Text gathered by the current state. A state that fills it clears it before handing over, apart
  // from the drive letter passed from kFileHost to kPath.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Kept from one "@" to the next: once a colon was seen, everything up to the last "@" goes to
  // the password.
  bool password_token_seen_ = false;
  Url url_;
};

}  // namespace

bool Url::is_special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" is special but has no default port, so it ends up here with the unknown schemes.
  return std::nullopt;
}

// A path with no segments gives an empty text, one with a single empty segment gives "/". An
// opaque path comes back without a slash in front.
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// Writes a form that parses back to the same parts. A URL without a host whose path is an empty
// segment then "x" is written "foo:/.//x"; the parser drops the dot again.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // An empty password loses its colon, so "u:@h" is written "u@h".
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    // g++ 12 at -O3 reports a false overlap (-Wrestrict) in the copies it
    // inlines for ":" + std::string: the two buffers are distinct strings.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (port) out += ":" + std::to_string(*port);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as a host
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are stripped; tabs and
  // newlines anywhere are removed.
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<uint8_t>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<uint8_t>(input[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (char c : input.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return Parser(std::move(cleaned)).run();
}

// Decodes once: "%252F" becomes "%2F". A percent sign without two hex digits after it is kept, as
// in "100%". The result may hold any bytes, so callers that need UTF-8 repair it themselves.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const int c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Pairs keep their order and repeated names stay separate. Empty stretches between ampersands are
// skipped, so "a=1&&b" gives two pairs, the second with an empty value.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // start may equal the size, as with an empty input or a final "&". That pass sees an empty
  // sequence and ends the loop by moving start beyond the size.
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view sequence = input.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    // The first equals sign divides, so "a=b=c" has the value "b=c". With none, the whole sequence
    // is the name.
    const size_t equals = sequence.find('=');
    std::string name(sequence.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1));
    // Plus signs turn into spaces before the escapes are decoded, so an escaped plus survives:
    // "a+b%2Bc" becomes "a b+c".
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    pairs.emplace_back(to_valid_utf8(percent_decode(name)), to_valid_utf8(percent_decode(value)));
  }
  return pairs;
}

}  // namespace tarnu::platform
