/*
 * Looks up one argument by key in a command's JSON tree for the typed readers, moving it out or
 * pointing at it in place, and phrases refusals in the entry's wording.
 */
#include "commands/command_args.hpp"

#include "commands/entry_rules.hpp"

namespace tarnu::commands {

// The command name is held as a view and the arguments by reference, so both must outlive the
// reader.
ArgReader::ArgReader(std::string_view command, CommandArgs& args, const EntryRules& entry)
    : command_(command), args_(args), wording_(entry.wording) {}

std::string web_argument_error(std::string_view key) { return "参数 " + std::string(key) + " 无效"; }

std::optional<json::Value> ArgReader::take(std::string_view key) {
  json::Value* args = std::get_if<json::Value>(&args_);
  if (args == nullptr || !args->is_object()) return std::nullopt;
  json::Value* member = args->as_object().find(key);
  if (member == nullptr || member->is_null()) return std::nullopt;
  return std::move(*member);
}

Result<json::Value*> ArgReader::member(std::string_view key) {
  if (wording_ == ArgWording::LocalWeb) {
    json::Value* args = std::get_if<json::Value>(&args_);
    // Raw bytes leave args null here and are refused like a missing key.
    json::Value* found = args != nullptr ? json::find_member(*args, key) : nullptr;
    if (found == nullptr || found->is_null()) return fail(web_argument_error(key));
    return found;
  }
  // With raw bytes ruled out first, the lookup below can dereference args without a null check.
  if (std::holds_alternative<RawBytes>(args_)) return fail(json::command_arg_bytes_payload_error(command_, key));
  json::Value* args = std::get_if<json::Value>(&args_);
  json::Value* found = json::find_member(*args, key);
  if (found == nullptr) {
    return fail(json::command_arg_error(command_, key, json::missing_command_arg_cause(command_, key)));
  }
  // A null under the key is read as a value, so the cause names the null.
  return found;
}

// The optional readers call this on raw bytes just for its error, so member must refuse RawBytes
// in both wordings.
Result<json::Value> ArgReader::present(std::string_view key) {
  Result<json::Value*> found = member(key);
  if (!found.ok()) return found.take_error();
  return std::move(**found);
}

std::string ArgReader::refused(std::string_view key, std::string_view cause) const {
  if (wording_ == ArgWording::LocalWeb) return web_argument_error(key);
  return json::command_arg_error(command_, key, cause);
}

}  // namespace tarnu::commands
