/*
 * Reads and writes actions, a variant whose alternative is named by a "type" tag. Reading has two
 * stages: the first finds the tag, anywhere in an object or at the front of an array, and buffers
 * everything else; the second gives that buffer to the record reader of the chosen body. Text and
 * in-memory nodes each have their own first stage and share read_body for the second. A tag's
 * place in kTags links all of this, so the table, the variant's alternatives and the switch in
 * read_body must keep one order.
 */
#include "ledger/action.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/wipe.hpp"

namespace tarnu::ledger {

namespace {

using Kind = json::Value::Kind;

// The tags in variant order: the order of the unknown-variant list and of
// the numeric tags that buffered content may carry.
constexpr std::array<std::string_view, 3> kTags = {"account.add", "ledger.add", "ledger.reverse"};
constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kActionName = "internally tagged enum Action";
constexpr std::string_view kTagName = "variant identifier";

template <class Body>
Result<void> read_body_as(json::Content&& rest, Action& out) {
  Result<Body> body = json::record_from_content<Body>(std::move(rest));
  if (!body.ok()) return body.take_error();
  // Assigned only once the whole body has been read, so a refused body leaves out as it was.
  out = std::move(*body);
  return {};
}

// Stage two: the chosen variant reads the buffered rest (a map for the
// object form, a list of the values after the tag for the array form).
Result<void> read_body(size_t variant, json::Content&& rest, Action& out) {
  switch (variant) {
    case 0: return read_body_as<AccountAdd>(std::move(rest), out);
    case 1: return read_body_as<LedgerAdd>(std::move(rest), out);
    // Stands for place 2; the tag readers let no place beyond the table through. A fourth tag
    // needs its own case, or it would be read as a LedgerReverse.
    default: return read_body_as<LedgerReverse>(std::move(rest), out);
  }
}

// --- Text and bytes ----------------------------------------------------------

Result<size_t> read_tag_text(json::Reader& r) {
  std::string tag;
  if (Result<void> text = r.read_string(tag, kTagName); !text.ok()) return text.take_error();
  Result<size_t> place = identify_action_tag(tag);
  // identify_action_tag sees only the tag, so its refusal gets the reader's position here,
  // straight after the tag text.
  if (!place.ok()) return r.error(place.error());
  return place;
}

// Stage one on text: the tag is judged where it stands; every other member
// is buffered unjudged, so malformed JSON is still met here, in place.
Result<size_t> buffer_object_text(json::Reader& r, json::Content& rest) {
  if (Result<void> begin = r.begin_object(); !begin.ok()) return begin.take_error();
  std::optional<size_t> variant;
  json::Content::Map members;
  std::string key;
  for (;;) {
    Result<bool> more = r.next_key(key);
    if (!more.ok()) return more.take_error();
    if (!*more) break;
    // A second tag is refused at its key, before its value is read. Other repeated keys are
    // buffered as they come and left to the second stage.
    if (key == kTypeKey && variant) return r.error(json::duplicate_field_message(kTypeKey));
    if (Result<void> colon = r.object_colon(); !colon.ok()) return colon.take_error();
    if (key == kTypeKey) {
      Result<size_t> tag = read_tag_text(r);
      if (!tag.ok()) return tag;
      variant = *tag;
      // The tag is not buffered, so the body's reader does not meet a key that is not its own.
      continue;
    }
    Result<json::Content> value = r.read_content();
    if (!value.ok()) return value.take_error();
    members.push_back({std::move(key), std::move(*value)});
  }
  if (Result<void> end = r.end_object(); !end.ok()) return end.take_error();
  // The tag may be the last member, so its absence is known only after the object has closed.
  if (!variant) return r.error(json::missing_field_message(kTypeKey));
  rest = json::Content(std::move(members));
  return *variant;
}

// The array form is positional: the tag must come first, and the values after it keep their order
// in the buffered list. ["account.add", x] gives variant 0 and a list holding only x.
Result<size_t> buffer_array_text(json::Reader& r, json::Content& rest) {
  if (Result<void> begin = r.begin_array(); !begin.ok()) return begin.take_error();
  Result<bool> first = r.next_element();
  if (!first.ok()) return first.take_error();
  if (!*first) {
    // The empty array is closed before the missing tag is reported, so an error in the closing
    // itself is the one returned.
    if (Result<void> end = r.end_array(); !end.ok()) return end.take_error();
    return r.error(json::missing_field_message(kTypeKey));
  }
  Result<size_t> variant = read_tag_text(r);
  if (!variant.ok()) return variant;
  json::Content::List values;
  for (;;) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return more.take_error();
    if (!*more) break;
    Result<json::Content> value = r.read_content();
    if (!value.ok()) return value.take_error();
    values.push_back(std::move(*value));
  }
  if (Result<void> end = r.end_array(); !end.ok()) return end.take_error();
  rest = json::Content(std::move(values));
  return variant;
}

// --- Trees -------------------------------------------------------------------

// A tag must be a text; buffered content may also carry the variant's place.
template <class Node>
Result<size_t> read_tag_node(Node tag) {
  if (tag.kind() == Kind::String) return identify_action_tag(tag.take_string());
  // Only buffered content may name the variant by number: 1 selects "ledger.add", while 3 is
  // refused as out of range. In the other trees a number is a type error.
  if constexpr (std::is_same_v<Node, json::TakenContent>) {
    if (tag.kind() == Kind::U64) {
      const uint64_t place = tag.u64();
      if (place < kTags.size()) return static_cast<size_t>(place);
      return fail("invalid value: " + json::found_u64(place) + ", expected variant index 0 <= i < 3");
    }
  }
  return fail(json::invalid_type_message(tag.found(), kTagName));
}

template <class Node>
Result<void> read_node(Node& n, Action& out) {
  // Borrowed trees belong to someone else, so their keys are copied; the other nodes give theirs
  // up. A refusal after members were taken, such as a missing tag, leaves such a node partly
  // emptied.
  constexpr bool kTakes = !std::is_same_v<Node, json::BorrowedValue>;
  std::optional<size_t> variant;
  json::Content rest;
  switch (n.kind()) {
    case Kind::Object: {
      json::Content::Map members;
      for (auto& member : n.members()) {
        if (member.key == kTypeKey) {
          // Only content buffered from text can hold the key twice.
          if (variant) return fail(json::duplicate_field_message(kTypeKey));
          Result<size_t> tag = read_tag_node(Node(member.value));
          if (!tag.ok()) return tag.take_error();
          variant = *tag;
          continue;
        }
        std::string key;
        if constexpr (kTakes) key = std::move(member.key);
        else key = member.key;
        members.push_back({std::move(key), Node(member.value).take_content()});
      }
      if (!variant) return fail(json::missing_field_message(kTypeKey));
      rest = json::Content(std::move(members));
      break;
    }
    case Kind::Array: {
      const size_t length = n.size();
      if (length == 0) return fail(json::missing_field_message(kTypeKey));
      Result<size_t> tag = read_tag_node(n.element(0));
      if (!tag.ok()) return tag.take_error();
      variant = *tag;
      json::Content::List values;
      json::reserve_cautiously(values, length - 1);
      // Starts at 1 because element 0 was the tag.
      for (size_t i = 1; i < length; ++i) values.push_back(n.element(i).take_content());
      rest = json::Content(std::move(values));
      break;
    }
    default: return fail(json::invalid_type_message(n.found(), kActionName));
  }
  // Each case above has either set variant or returned, so it holds a value here.
  return read_body(*variant, std::move(rest), out);
}

// --- Writers -----------------------------------------------------------------

// The variant's keys, every one always written, after the tag.
template <class Body, class W>
void write_body_keys(W& w, const Body& body) {
  static constexpr auto table = json::table_of<Body>();
  std::apply(
      [&](const auto&... k) {
        ((w.key(k.name), std::remove_cvref_t<decltype(k)>::kind::write(w, body.*k.member)), ...);
      },
      table.keys);
}

template <class W>
void write_action(W& w, const Action& action) {
  w.begin_object();
  w.key(kTypeKey);
  // The tag comes first and shares one object with the body's keys; there is no nested body
  // object.
  w.string(kTags[action.index()]);
  std::visit([&](const auto& body) { write_body_keys(w, body); }, action);
  w.end_object();
}

}  // namespace

Result<size_t> identify_action_tag(std::string_view tag) {
  for (size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == tag) return i;
  }
  return fail(json::unknown_variant_message(tag, kTags));
}

// No reader takes part in these three, so their refusals pass on without a position in a text.
Result<void> read_action_node(json::TakenValue node, Action& out) { return read_node(node, out); }
Result<void> read_action_node(json::BorrowedValue node, Action& out) { return read_node(node, out); }
Result<void> read_action_node(json::TakenContent node, Action& out) { return read_node(node, out); }

Result<void> ActionKind::read(json::Reader& r, Action& out) {
  json::Content rest;
  // The lambda lets the three outcomes share one Result. The buffering functions fill rest only
  // when they succeed, so it is used only after the check below.
  Result<size_t> variant = [&]() -> Result<size_t> {
    switch (r.peek()) {
      case '{': return buffer_object_text(r, rest);
      case '[': return buffer_array_text(r, rest);
      default: return r.invalid_type(kActionName);
    }
  }();
  if (!variant.ok()) return variant.take_error();
  // The body was buffered whole: its refusals take the reader's position,
  // which now stands after the action.
  if (Result<void> body = read_body(*variant, std::move(rest), out); !body.ok()) {
    return r.error(body.error());
  }
  return {};
}

void ActionKind::write(json::CompactWriter& w, const Action& v) { write_action(w, v); }
void ActionKind::write(json::PrettyWriter& w, const Action& v) { write_action(w, v); }

void ActionKind::wipe(Action& v) {
  // Wipes the body that is held and leaves the same alternative selected. wipe_kind calls this
  // through its check for a static wipe, as a variant fits none of its other branches.
  std::visit([](auto& action) { json::wipe_record(action); }, v);
}

json::Value ActionKind::to_value(const Action& v) {
  json::Value object = std::visit([](const auto& body) { return json::record_to_value(body); }, v);
  // insert puts the tag at its sorted place, so in the tree "type" stands among the body's keys by
  // byte order, not first as in the text from write_action.
  object.as_object().insert(std::string(kTypeKey), json::Value(kTags[v.index()]));
  return object;
}

}  // namespace tarnu::ledger

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::AccountAdd);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::LedgerAdd);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::ledger::LedgerReverse);
