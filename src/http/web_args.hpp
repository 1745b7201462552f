// The argument readers of the web command router. Each takes the command's
// `args` value and one key and answers the argument or "参数 {key} 无效".
// Arguments that are not an object hold no keys; a key whose value is null
// counts as absent. A record argument is moved out of `args`, so each key
// is read once; the reader's own error text is not passed on.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::http {

// "参数 {key} 无效".
std::string argument_error(std::string_view key);

// The member under `key`, or nullptr when absent, null or `args` is no object.
json::Value* argument(json::Value& args, std::string_view key);

Result<std::string> required_string_arg(json::Value& args, std::string_view key);
Result<bool> required_bool_arg(json::Value& args, std::string_view key);
// An integer from 0 to 4,294,967,295; a fraction, a negative number or a
// text is refused.
Result<uint32_t> minutes_arg(json::Value& args);

// The texts of an array under `key`, in order, other elements skipped; the
// empty list for anything but an array.
std::vector<std::string> text_list_arg(json::Value& args, std::string_view key);

// A record read by its own reader from the value under `key`.
template <class R>
Result<R> record_arg(json::Value& args, std::string_view key, Result<R> (*read)(json::Value&&)) {
  json::Value* value = argument(args, key);
  if (value == nullptr) return fail(argument_error(key));
  Result<R> record = read(std::move(*value));
  if (!record.ok()) return fail(argument_error(key));
  return record;
}

template <class R>
Result<R> record_ref_arg(json::Value& args, std::string_view key, Result<R> (*read)(const json::Value&)) {
  json::Value* value = argument(args, key);
  if (value == nullptr) return fail(argument_error(key));
  Result<R> record = read(*value);
  if (!record.ok()) return fail(argument_error(key));
  return record;
}

}  // namespace tarnu::http
