/*
 * Finds a command by exact name, gives its body a reader over the arguments and turns the outcome,
 * thrown faults included, into one Answer. Synchronous bodies run on the caller's thread while
 * they hold an arrival turn; asynchronous ones go to the pool. The blocking call is built on
 * dispatch_command, so both ways share the same lookup and fault handling.
 */
#include "commands/dispatcher.hpp"

#include <future>
#include <memory>

#include "commands/entry_rules.hpp"
#include "commands/slot.hpp"
#include "json/writer.hpp"

namespace tarnu::commands {
namespace {

// Runs a body and turns an escaped fault into an answer.
Answer run_body(const CommandSpec& spec, CommandArgs& args) {
  ArgReader reader(spec.name, args, kWindowEntry);
  if (spec.runs == Runs::Async) {
    try {
      return spec.body(reader);
    } catch (...) {
      return fail(std::string(spec.interrupted_text));
    }
  }
  try {
    return spec.body(reader);
  } catch (const SlotFault& fault) {
    return fail(fault.text);
  } catch (...) {
    return fail(std::string(kSyncCommandFault));
  }
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

Answer json_answer(const json::Value& value) { return json::to_compact_text(value); }
Answer null_answer() { return std::string("null"); }

Answer text_answer(Result<std::string> text) {
  if (!text.ok()) return text.take_error();
  std::string out;
  // Room for the two quotes: abc needs 5 bytes. Escapes can make the text longer, and the string
  // then grows.
  out.reserve(text->size() + 2);
  json::append_string(out, *text);
  return out;
}

Dispatcher::Dispatcher(std::vector<CommandSpec> table) : table_(std::move(table)) {}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  for (const CommandSpec& spec : table_) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool Dispatcher::has_command(std::string_view name) const { return find(name) != nullptr; }

std::optional<Runs> Dispatcher::runs_of(std::string_view name) const {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) return std::nullopt;
  return spec->runs;
}

bool Dispatcher::dispatch_command(std::string_view name, CommandArgs args, Reply reply) {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) return false;
  if (spec->runs == Runs::Sync) {
    // Answered after its turn: a slow reply does not hold up the next
    // command.
    Answer answer = [&] {
      platform::ArrivalOrder::Turn turn = arrival_.wait_turn();
      return run_body(*spec, args);
    }();
    reply(std::move(answer));
    return true;
  }
  // The task owns the arguments and the reply channel until it has answered.
  auto owned = std::make_shared<std::pair<CommandArgs, Reply>>(std::move(args), std::move(reply));
  // Capturing the bare spec pointer is sound because table_ does not change after construction and
  // outlives the pool.
  pool_.run([spec, owned] {
    Answer answer = run_body(*spec, owned->first);
    owned->second(std::move(answer));
  });
  return true;
}

Answer Dispatcher::call(std::string_view name, CommandArgs args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  // The promise is shared because std::function needs a copyable target. For a synchronous command
  // it is already set when dispatch_command returns, so get() does not wait.
  if (!dispatch_command(name, std::move(args), [promise](Answer a) { promise->set_value(std::move(a)); })) {
    return fail(unknown_command_text(name));
  }
  return answer.get();
}

}  // namespace tarnu::commands
