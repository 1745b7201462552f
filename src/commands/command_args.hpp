// The arguments of one window command and the readers of each argument
// kind, with the wording every command answers when an argument does not
// read: "invalid args `{key}` for command `{command}`: {cause}".
//
// Arguments arrive as a JSON value (normally an object) or, from a caller
// that sent raw bytes, as bytes, which no command accepts. Keys a command
// does not read are ignored. Record arguments are moved out of the tree, so
// each key is read once. Not thread-safe; one reader per invocation.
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

class ArgReader {
 public:
  ArgReader(std::string_view command, CommandArgs& args) : command_(command), args_(args) {}

  // text: a JSON string; null and every other kind are refused.
  Result<std::string> text(std::string_view key) { return required<json::Text>(key); }
  // Absent or null: none.
  Result<std::optional<std::string>> optional_text(std::string_view key) { return optional<json::Text>(key); }
  Result<bool> boolean(std::string_view key) { return required<json::Bool>(key); }
  // 0 to 4,294,967,295; negative, larger and fractional numbers refused.
  Result<uint32_t> u32(std::string_view key) { return required<json::U32>(key); }
  Result<uint64_t> u64(std::string_view key) { return required<json::U64>(key); }
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) {
    return optional<json::TextList>(key);
  }
  // Absent or null: none; any other value unchanged.
  Result<std::optional<json::Value>> optional_value(std::string_view key) { return optional<json::AnyValue>(key); }
  // A record in its one JSON form, read by the record's own reader, which
  // takes the value over (snapshot_from_value, proposal_from_value, ...).
  template <class R>
  Result<R> record(std::string_view key, Result<R> (*read)(json::Value&&)) {
    if (std::holds_alternative<RawBytes>(args_)) return fail(json::command_arg_bytes_payload_error(command_, key));
    std::optional<json::Value> value = take(key);
    if (!value) return fail(json::command_arg_error(command_, key, json::missing_command_arg_cause(command_, key)));
    Result<R> result = read(std::move(*value));
    if (!result.ok()) return fail(json::command_arg_error(command_, key, result.error()));
    return result;
  }
  // The same for a reader that borrows the value.
  template <class R>
  Result<R> record_ref(std::string_view key, Result<R> (*read)(const json::Value&)) {
    if (std::holds_alternative<RawBytes>(args_)) return fail(json::command_arg_bytes_payload_error(command_, key));
    std::optional<json::Value> value = take(key);
    if (!value) return fail(json::command_arg_error(command_, key, json::missing_command_arg_cause(command_, key)));
    Result<R> result = read(*value);
    if (!result.ok()) return fail(json::command_arg_error(command_, key, result.error()));
    return result;
  }

 private:
  // The member `key` moved out of the arguments: none when the arguments
  // are not an object or lack the key.
  std::optional<json::Value> take(std::string_view key);

  template <class K>
  Result<typename K::type> required(std::string_view key) {
    if (std::holds_alternative<RawBytes>(args_)) return fail(json::command_arg_bytes_payload_error(command_, key));
    std::optional<json::Value> value = take(key);
    if (!value) return fail(json::command_arg_error(command_, key, json::missing_command_arg_cause(command_, key)));
    Result<typename K::type> read = json::kind_from_value<K>(std::move(*value));
    if (!read.ok()) return fail(json::command_arg_error(command_, key, read.error()));
    return read;
  }

  template <class K>
  Result<std::optional<typename K::type>> optional(std::string_view key) {
    if (std::holds_alternative<RawBytes>(args_)) return fail(json::command_arg_bytes_payload_error(command_, key));
    std::optional<json::Value> value = take(key);
    if (!value || value->is_null()) return std::optional<typename K::type>();
    Result<typename K::type> read = json::kind_from_value<K>(std::move(*value));
    if (!read.ok()) return fail(json::command_arg_error(command_, key, read.error()));
    return std::optional<typename K::type>(std::move(read).value());
  }

  std::string_view command_;
  CommandArgs& args_;
};

}  // namespace tarnu::commands
