/*
 * Pulls typed arguments out of a command's JSON and turns a missing or mistyped one into an error
 * naming its key. The readers go through argument, which folds the kinds of absence into nullptr,
 * so each needs one null test before its type test. text_list_arg is the one that reports nothing:
 * wrong input only makes its list shorter or empty.
 */
#include "http/web_args.hpp"

#include "json/record.hpp"

namespace tarnu::http {

std::string argument_error(std::string_view key) { return "参数 " + std::string(key) + " 无效"; }

json::Value* argument(json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  json::Value* value = args.as_object().find(key);
  if (value == nullptr || value->is_null()) return nullptr;
  return value;
}

Result<std::string> required_string_arg(json::Value& args, std::string_view key) {
  json::Value* value = argument(args, key);
  if (value == nullptr || !value->is_string()) return fail(argument_error(key));
  // The member stays in args with its text moved out, so a second read would not find the text.
  return std::move(value->as_string());
}

Result<bool> required_bool_arg(json::Value& args, std::string_view key) {
  json::Value* value = argument(args, key);
  if (value == nullptr || !value->is_bool()) return fail(argument_error(key));
  return value->as_bool();
}

Result<uint32_t> minutes_arg(json::Value& args) {
  constexpr std::string_view kKey = "minutes";
  json::Value* value = argument(args, kKey);
  // Only a number read as an integer: 15.0 is a fraction's spelling.
  if (value == nullptr || !value->is_u64() || value->as_u64() > UINT32_MAX) return fail(argument_error(kKey));
  // The range test above makes this cast lossless.
  return static_cast<uint32_t>(value->as_u64());
}

std::vector<std::string> text_list_arg(json::Value& args, std::string_view key) {
  std::vector<std::string> texts;
  json::Value* value = argument(args, key);
  if (value == nullptr || !value->is_array()) return texts;
  for (json::Value& element : value->as_array()) {
    if (element.is_string()) texts.push_back(std::move(element.as_string()));
  }
  return texts;
}

}  // namespace tarnu::http
