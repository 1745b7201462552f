// tarnu-cmd: the window commands without a window. Reads one JSON object
// {"command": name, "args": {...}} per line on standard input, runs it
// through the dispatcher against the data directory of XDG_DATA_HOME, and
// prints one line per command: {"ok":true,"data":<result>} or
// {"ok":false,"error":"<text>"}. Commands run one after another; one process
// is one application state. There is no desktop: dialogs are cancelled, the
// clipboard holds nothing and nothing can be opened.

#include <iostream>
#include <string>

#include "commands/app_paths.hpp"
#include "commands/command_host.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/memory.hpp"

namespace {

using namespace tarnu;

std::string error_line(std::string_view text) {
  std::string line = R"({"ok":false,"error":)";
  json::append_string(line, text);
  line += "}";
  return line;
}

std::string run_line(commands::CommandHost& host, std::string_view line) {
  Result<json::Value> request = json::parse_value(line);
  const json::Value* command = nullptr;
  if (request.ok() && request->is_object()) command = request->as_object().find("command");
  if (command == nullptr || !command->is_string()) {
    return error_line(R"(命令行无效：需要 {"command": 名称, "args": 参数})");
  }
  json::Value args = json::Object();
  if (json::Value* given = request->as_object().find("args")) args = std::move(*given);
  commands::Answer answer = host.call(command->as_string(), commands::CommandArgs(std::move(args)));
  if (!answer.ok()) return error_line(answer.error());
  return R"({"ok":true,"data":)" + *answer + "}";
}

}  // namespace

int main() {
  platform::keep_freed_heap();
  commands::AppState state;
  std::unique_ptr<commands::WebState> web = commands::new_web_state();
  Result<std::string> data_dir = commands::prepare_data_directory(state);
  if (!data_dir.ok()) {
    std::cerr << data_dir.error() << "\n";
    return 1;
  }
  commands::CommandSettings settings;
  settings.runtime_dir = commands::user_runtime_dir(*data_dir);
  commands::CommandHost host(state, *web, commands::Ports{}, settings);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::cout << run_line(host, line) << std::endl;
  }
  return 0;
}
