#include "commands/command_args.hpp"

namespace tarnu::commands {

std::optional<json::Value> ArgReader::take(std::string_view key) {
  json::Value* args = std::get_if<json::Value>(&args_);
  if (args == nullptr || !args->is_object()) return std::nullopt;
  json::Value* member = args->as_object().find(key);
  if (member == nullptr) return std::nullopt;
  return std::move(*member);
}

}  // namespace tarnu::commands
