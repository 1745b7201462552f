#include "desktop/page_commands.hpp"

#include <utility>

namespace tarnu::desktop {

void PageCommands::add_app_command(std::string name, CommandHandler handler) {
  app_[std::move(name)] = std::move(handler);
}

void PageCommands::add_plugin_command(std::string component, std::string command, CommandHandler handler) {
  plugins_[component + "|" + command] = std::move(handler);
}

Result<json::Value> PageCommands::invoke(const PageCommand& call, const json::Value& args) const {
  const Decision d = authority_.decide(call);
  if (d.kind == Decision::Kind::refused) return fail(d.error);
  if (d.kind == Decision::Kind::application) {
    auto it = app_.find(d.command);
    if (it == app_.end()) return fail(not_found_text(d.command));
    return it->second(args);
  }
  auto it = plugins_.find(std::string(d.component) + "|" + std::string(d.command));
  if (it == plugins_.end()) return fail(not_found_text(d.command));
  return it->second(args);
}

}  // namespace tarnu::desktop
