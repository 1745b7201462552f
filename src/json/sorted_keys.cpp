#include "json/sorted_keys.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "json/reader.hpp"

namespace tarnu::json {
namespace {

class KeySorter {
 public:
  KeySorter(std::string_view in, std::string& out) : in_(in), out_(out) {}

  // Copies one value from the input to the output, its objects sorted.
  void value() {
    if (pos_ >= in_.size()) return;
    switch (in_[pos_]) {
      case '{': object(); return;
      case '[': array(); return;
      case '"': copy_to(string_end(pos_)); return;
      default: copy_to(scalar_end(pos_)); return;
    }
  }

  void rest() { copy_to(in_.size()); }

 private:
  // A member as written to the output: [begin, end), its key the string at begin.
  struct Member {
    size_t begin, key_end, end;
  };

  void copy_to(size_t end) {
    out_.append(in_, pos_, end - pos_);
    pos_ = end;
  }

  // Just past the string whose opening quote is at `p`.
  size_t string_end(size_t p) const {
    const size_t n = in_.size();
    for (++p; p < n; ++p) {
      if (in_[p] == '"') return p + 1;
      if (in_[p] == '\\') ++p;
    }
    return n;
  }

  // The end of a number or literal.
  size_t scalar_end(size_t p) const {
    const size_t n = in_.size();
    while (p < n && in_[p] != ',' && in_[p] != ']' && in_[p] != '}') ++p;
    return p;
  }

  bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

  void array() {
    copy_to(pos_ + 1);
    while (pos_ < in_.size() && !at(']')) {
      value();
      if (!at(',')) break;
      copy_to(pos_ + 1);
    }
    if (at(']')) copy_to(pos_ + 1);
  }

  void object() {
    const size_t base = members_.size();
    copy_to(pos_ + 1);
    const size_t body = out_.size();
    while (at('"')) {
      Member m{out_.size(), 0, 0};
      copy_to(string_end(pos_));
      m.key_end = out_.size();
      if (!at(':')) break;
      copy_to(pos_ + 1);
      value();
      m.end = out_.size();
      members_.push_back(m);
      if (!at(',')) break;
      copy_to(pos_ + 1);
    }
    const bool closed = at('}');
    if (closed) copy_to(pos_ + 1);
    if (closed) reorder(base, body);
    members_.resize(base);
  }

  // The key of a member as text to compare: its raw bytes, or, when it
  // holds an escape, its decoded bytes.
  std::string_view key_of(const Member& m, std::string& decoded) const {
    std::string_view raw(out_.data() + m.begin + 1, m.key_end - m.begin - 2);
    if (raw.find('\\') == std::string_view::npos) return raw;
    Result<Value> text = parse_value(std::string_view(out_.data() + m.begin, m.key_end - m.begin));
    decoded = text.ok() && text->is_string() ? text->as_string() : std::string(raw);
    return decoded;
  }

  bool before(const Member& a, const Member& b) const {
    std::string da, db;
    return key_of(a, da) < key_of(b, db);
  }

  void reorder(size_t base, size_t body) {
    auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    auto last = members_.end();
    bool sorted = true;
    for (auto it = first; it != last && sorted; ++it) sorted = it == first || before(*(it - 1), *it);
    if (sorted) return;
    std::stable_sort(first, last, [&](const Member& a, const Member& b) { return before(a, b); });
    scratch_.assign(out_, body, out_.size() - body);
    out_.resize(body);
    for (auto it = first; it != last; ++it) {
      if (it != first) out_ += ',';
      out_.append(scratch_, it->begin - body, it->end - it->begin);
    }
    out_ += '}';
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string& out_;
  std::vector<Member> members_;  // of every open object, innermost last
  std::string scratch_;
};

}  // namespace

std::string sort_object_keys(std::string_view compact) {
  std::string out;
  out.reserve(compact.size());
  KeySorter sorter(compact, out);
  sorter.value();
  sorter.rest();
  return out;
}

}  // namespace tarnu::json
