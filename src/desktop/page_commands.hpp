// PageCommands: routes a command a page sends as the permission authority
// decided it. A refused command answers the decision's error ("Command
// <name> not allowed by ACL"); an application command goes to the
// application's one dispatch point (its command table); an allowed
// "plugin:" command to the handler of its component and command, or
// "Command <name> not found" when none handles it.
//
// Plugin handlers are registered before the window opens; route may then
// run on any thread, the handlers deciding their own locking. Each call is
// answered exactly once, an application command perhaps later and from
// another thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "commands/dispatcher.hpp"
#include "desktop/permissions.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::desktop {

// An application command of the page: its name, its arguments and where
// its answer goes (callable once, from any thread).
using AppCommands = std::function<void(std::string name, json::Value args, commands::Reply reply)>;

using CommandHandler = std::function<Result<json::Value>(const json::Value& args)>;

class PageCommands {
 public:
  explicit PageCommands(AppCommands app) : app_(std::move(app)) {}

  void add_plugin_command(std::string component, std::string command, CommandHandler handler);

  void route(const Decision& decision, json::Value args, commands::Reply reply) const;

 private:
  AppCommands app_;
  std::map<std::string, CommandHandler, std::less<>> plugins_;  // "component|command"
};

}  // namespace tarnu::desktop
