// The arguments of one command and the one reader of each argument kind,
// for both entries. The reader's wording policy decides what a refused
// argument answers:
//   Window:   "invalid args `{key}` for command `{command}`: {cause}", the
//             cause being the JSON reader's own text;
//   LocalWeb: "参数 {key} 无效", the cause dropped.
// Arguments that are not an object hold no keys. A null under a key is
// absent for an optional argument; a required one refuses it (the window's
// cause names the null).
//
// Arguments arrive as a JSON value or, from a window caller that sent raw
// bytes, as bytes, which no command accepts. Keys a command does not read
// are ignored. Every argument is moved out of the tree, so each key is read
// once. Not thread-safe; one reader per invocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/command_arg.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::commands {

// A call that carried raw bytes instead of JSON arguments.
struct RawBytes {
  std::vector<uint8_t> bytes;
};

using CommandArgs = std::variant<json::Value, RawBytes>;

enum class ArgWording { Window, LocalWeb };

// "参数 {key} 无效": the local web entry's text for every refused argument.
std::string web_argument_error(std::string_view key);

class ArgReader {
 public:
  ArgReader(std::string_view command, CommandArgs& args, ArgWording wording = ArgWording::Window)
      : command_(command), args_(args), wording_(wording) {}

  // text: a JSON string; every other kind is refused.
  Result<std::string> text(std::string_view key) { return required<json::Text>(key); }
  Result<bool> boolean(std::string_view key) { return required<json::Bool>(key); }
  // 0 to 4,294,967,295; negative, larger and fractional numbers refused.
  Result<uint32_t> u32(std::string_view key) { return required<json::U32>(key); }
  Result<uint64_t> u64(std::string_view key) { return required<json::U64>(key); }

  // Absent or null: none; another kind than a string is refused.
  Result<std::optional<std::string>> optional_text(std::string_view key) { return optional<json::Text>(key); }
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) {
    return optional<json::TextList>(key);
  }
  // Absent or null: none; any other value unchanged.
  Result<std::optional<json::Value>> optional_value(std::string_view key) { return optional<json::AnyValue>(key); }

  // The lenient readers of optional arguments that refuse nothing: a string
  // or none (anything else counts as absent), and the strings of an array
  // in order, other elements skipped (anything but an array: none).
  std::optional<std::string> text_if_given(std::string_view key);
  std::vector<std::string> texts_of_list(std::string_view key);

  // A record in its one JSON form, read by the record's own reader, which
  // takes the value over (json::record_from_value<R>). It is read where it
  // lies in the arguments: what the reader leaves of a large value (a whole
  // vault's containers) is freed with the arguments once the command has
  // answered, not in the middle of the command's own work.
  template <class R>
  Result<R> record(std::string_view key, Result<R> (*read)(json::Value&&)) {
    Result<json::Value*> value = member(key);
    if (!value.ok()) return value.take_error();
    Result<R> result = read(std::move(**value));
    if (!result.ok()) return fail(refused(key, result.error()));
    return result;
  }
  // The same for a reader that borrows the value.
  template <class R>
  Result<R> record_ref(std::string_view key, Result<R> (*read)(const json::Value&)) {
    Result<json::Value> value = present(key);
    if (!value.ok()) return value.take_error();
    Result<R> result = read(*value);
    if (!result.ok()) return fail(refused(key, result.error()));
    return result;
  }

 private:
  // The member `key` moved out of the arguments: none when the arguments
  // are not an object, lack the key or hold null under it.
  std::optional<json::Value> take(std::string_view key);
  // The member under `key` where it lies in the arguments, or the refusal
  // of an absent one.
  Result<json::Value*> member(std::string_view key);
  // The member under `key` moved out of the arguments, or member's refusal.
  Result<json::Value> present(std::string_view key);
  // The refusal of a value that did not read, worded by the policy.
  std::string refused(std::string_view key, std::string_view cause) const;

  template <class K>
  Result<typename K::type> required(std::string_view key) {
    Result<json::Value> value = present(key);
    if (!value.ok()) return value.take_error();
    Result<typename K::type> read = json::kind_from_value<K>(std::move(*value));
    if (!read.ok()) return fail(refused(key, read.error()));
    return read;
  }

  template <class K>
  Result<std::optional<typename K::type>> optional(std::string_view key) {
    if (std::holds_alternative<RawBytes>(args_)) return present(key).take_error();
    std::optional<json::Value> value = take(key);
    if (!value) return std::optional<typename K::type>();
    Result<typename K::type> read = json::kind_from_value<K>(std::move(*value));
    if (!read.ok()) return fail(refused(key, read.error()));
    return std::optional<typename K::type>(std::move(read).value());
  }

  std::string_view command_;
  CommandArgs& args_;
  ArgWording wording_;
};

}  // namespace tarnu::commands
