// PageCommands: routes a command a page sends to its handler after the
// permission authority's decision.
//
// Application commands go to the handlers the application registers (its
// dispatcher), allowed "plugin:" commands to the handler of their component
// and command. A refused command answers "Command <name> not allowed by
// ACL"; an allowed one that nothing handles, "Command <name> not found".
// Registration happens before the window opens; invoke may then run on any
// thread, the handlers deciding their own locking.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "desktop/permissions.hpp"
#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::desktop {

using CommandHandler = std::function<Result<json::Value>(const json::Value& args)>;

class PageCommands {
 public:
  explicit PageCommands(const PermissionAuthority& authority) : authority_(authority) {}

  void add_app_command(std::string name, CommandHandler handler);
  void add_plugin_command(std::string component, std::string command, CommandHandler handler);

  Result<json::Value> invoke(const PageCommand& call, const json::Value& args) const;

 private:
  const PermissionAuthority& authority_;
  std::map<std::string, CommandHandler, std::less<>> app_;
  std::map<std::string, CommandHandler, std::less<>> plugins_;  // "component|command"
};

}  // namespace tarnu::desktop
