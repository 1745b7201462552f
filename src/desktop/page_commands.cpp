/*
 * Turns each decision into one reply: refusals and plugin commands are answered here, application
 * commands by app_.
 */
#include "desktop/page_commands.hpp"

#include <utility>

namespace tarnu::desktop {

void PageCommands::add_plugin_command(std::string component, std::string command, CommandHandler handler) {
  // Registering the same pair again replaces the earlier handler.
  plugins_[component + "|" + command] = std::move(handler);
}

void PageCommands::route(const Decision& decision, json::Value args, commands::Reply reply) const {
  switch (decision.kind) {
    case Decision::Kind::refused: return reply(fail(decision.error));
    case Decision::Kind::application: return app_(std::string(decision.command), std::move(args), std::move(reply));
    case Decision::Kind::plugin: break;
  }
  auto it = plugins_.find(std::string(decision.component) + "|" + std::string(decision.command));
  // Being allowed does not imply being handled, so a permitted command without a handler still
  // gets an error.
  if (it == plugins_.end()) return reply(fail(not_found_text(decision.command)));
  Result<json::Value> result = it->second(args);
  if (!result.ok()) return reply(result.take_error());
  reply(commands::json_answer(*result));
}

}  // namespace tarnu::desktop
