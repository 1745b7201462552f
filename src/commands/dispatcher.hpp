// Dispatcher: answers each window command invocation exactly once, by name,
// from a table of commands. A synchronous command runs in the calling
// thread, one at a time in the order of arrival; an asynchronous one runs
// as a task on the pool and may run beside any number of others.
//
// A command's row reads its arguments in its own order (ArgReader), and
// answers its result as compact JSON text or its error text. A body that fails with an
// exception is answered too: an asynchronous command with its own text
// ending in "中断"; a synchronous one with the text of the slot it poisoned,
// or "命令执行中断" when it held none. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/task_pool.hpp"
#include "platform/arrival_order.hpp"
#include "platform/result.hpp"

namespace tarnu::commands {

// A command's answer: its result as compact JSON text, or its error text.
using Answer = Result<std::string>;
using Reply = std::function<void(Answer)>;
using CommandBody = std::function<Answer(ArgReader&)>;

enum class Runs { Sync, Async };

struct CommandSpec {
  std::string_view name;
  Runs runs;
  CommandBody body;
  // The answer of an asynchronous command whose work ended without a
  // result; unused for synchronous ones.
  std::string_view interrupted_text;
};

inline constexpr std::string_view kSyncCommandFault = "命令执行中断";

// "Command {name} not found", with the name exactly as received.
std::string unknown_command_text(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(std::vector<CommandSpec> table);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Waits for the running tasks.
  ~Dispatcher() = default;

  // false, with `reply` untouched, when no command has exactly this name.
  // Otherwise true: a synchronous command has been answered, an
  // asynchronous one will be answered by its task.
  bool dispatch_command(std::string_view name, CommandArgs args, Reply reply);

  // dispatch_command, then waits for the answer; the unknown-command text
  // for a name outside the table.
  Answer call(std::string_view name, CommandArgs args);

  // Whether the table holds this exact name.
  bool has_command(std::string_view name) const;
  // How the command runs; none for a name outside the table.
  std::optional<Runs> runs_of(std::string_view name) const;

  // Blocks until no asynchronous command runs.
  void wait_idle() { pool_.wait_idle(); }

 private:
  const CommandSpec* find(std::string_view name) const;

  std::vector<CommandSpec> table_;
  // Synchronous commands run one at a time, in the order they arrived.
  platform::ArrivalOrder arrival_;
  // Last member: destroyed first, so tasks finish while the table lives.
  TaskPool pool_;
};

// The answer of a body: `value` written as compact JSON.
Answer json_answer(const json::Value& value);
Answer null_answer();
// A text written as a JSON string, or the text's error.
Answer text_answer(Result<std::string> text);

}  // namespace tarnu::commands
