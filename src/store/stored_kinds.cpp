#include "store/stored_kinds.hpp"

#include <string>

#include "json/reader.hpp"

namespace tarnu::store::codec {
namespace {

constexpr const char* kBrokenStructure = "加密记录结构损坏";
constexpr const char* kNoKind = "记录缺少类型";

// Puts one read object into its member.
template <class T>
Result<void> place(std::vector<T>& list, T&& object, const char*) {
  list.push_back(std::move(object));
  return {};
}
template <class T>
Result<void> place(std::optional<T>& one, T&& object, const char* repeated) {
  if (one) return fail(repeated);
  one = std::move(object);
  return {};
}

// `object` placed into its kind's member: the record's slot and id tag,
// taken before the object moves.
template <class Kind>
Result<ReadRecord> place_record(vault::Snapshot& s, size_t index, const Kind& kind, typename Kind::type&& object) {
  const ReadRecord read{index, id_tag(object)};
  if (Result<void> placed = place(s.*kind.member, std::move(object), kind.repeated); !placed.ok()) {
    return placed.take_error();
  }
  return read;
}

// The record read straight from its text into its member, for the shape
// every save writes: an object whose first member is a known `kind` and
// whose second is `data`, no member repeated. Anything else answers none
// and leaves the snapshot as it was, and the caller judges the text on its
// value tree, whose verdict alone counts (a repeated key there keeps its
// last value, which a reader on the text would refuse).
std::optional<Result<ReadRecord>> add_record_as_written(vault::Snapshot& s, std::string_view text) {
  json::Reader r(text);
  std::string key;
  if (r.peek() != '{' || !r.begin_object().ok()) return std::nullopt;
  Result<bool> more = r.next_key(key);
  if (!more.ok() || !*more || key != "kind" || !r.object_colon().ok()) return std::nullopt;
  std::string kind_name;
  if (!r.read_string(kind_name).ok()) return std::nullopt;
  const std::optional<size_t> index = kind_index(kind_name);
  if (!index) return std::nullopt;
  more = r.next_key(key);
  if (!more.ok() || !*more || key != "data" || !r.object_colon().ok()) return std::nullopt;
  // The rest of the object: members other than the two, skipped, and its end.
  const auto ends_plainly = [&r, &key] {
    for (;;) {
      Result<bool> next = r.next_key(key);
      if (!next.ok()) return false;
      if (!*next) break;
      if (key == "kind" || key == "data" || !r.object_colon().ok() || !r.skip_value().ok()) return false;
    }
    return r.end_object().ok() && r.expect_end().ok();
  };
  std::optional<Result<ReadRecord>> added;
  with_kind(*index, [&](const auto& kind) {
    using Kind = std::remove_cvref_t<decltype(kind)>;
    Result<typename Kind::type> data = json::read_kind<typename Kind::data_kind>(r);
    if (!data.ok() || !ends_plainly()) return;
    added = place_record(s, *index, kind, std::move(data).value());
  });
  return added;
}

}  // namespace

Result<ReadRecord> add_record_text(vault::Snapshot& s, std::string_view text) {
  if (std::optional<Result<ReadRecord>> fast = add_record_as_written(s, text)) return std::move(*fast);
  json::Value value;
  {
    json::Reader reader(text);
    Result<json::Value> read = reader.read_value();
    if (!read.ok() || !reader.expect_end().ok()) return fail(kBrokenStructure);
    value = std::move(read).value();
  }
  json::Object* object = value.is_object() ? &value.as_object() : nullptr;
  const json::Value* kind_value = object != nullptr ? object->find("kind") : nullptr;
  if (kind_value == nullptr || !kind_value->is_string()) return fail(kNoKind);
  const std::optional<size_t> index = kind_index(kind_value->as_string());
  if (!index) {
    s.opaque_records.push_back(std::move(value));
    return ReadRecord{kOpaqueSlot, KeptEncodings::kNoId};
  }
  json::Value* data = object->find("data");
  if (data == nullptr) return fail(kBrokenStructure);
  Result<ReadRecord> added = fail(kBrokenStructure);
  with_kind(*index, [&](const auto& kind) {
    using Kind = std::remove_cvref_t<decltype(kind)>;
    Result<typename Kind::type> read = json::kind_from_value<typename Kind::data_kind>(std::move(*data));
    if (!read.ok()) return;
    added = place_record(s, *index, kind, std::move(read).value());
  });
  return added;
}

}  // namespace tarnu::store::codec
