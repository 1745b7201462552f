// Reading one named argument of a window command from the command's JSON
// arguments, in place, and the wording every window command answers when an
// argument does not read:
//   "invalid args `{arg}` for command `{command}`: {cause}".
// The cause is the reader's own text (no position: the arguments are a
// value tree), or one of the two texts below when there is nothing to read.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::json {

// "invalid args `{arg}` for command `{command}`: {cause}"
std::string command_arg_error(std::string_view command, std::string_view arg, std::string_view cause);

// The cause when the arguments lack the key (or are not an object):
// "command {command} missing required key {arg}".
std::string missing_command_arg_cause(std::string_view command, std::string_view arg);

// The whole error when the command was invoked with a raw byte payload
// instead of JSON arguments: the cause is "command {command} expected a
// value for key {arg} but the IPC call used a bytes payload".
std::string command_arg_bytes_payload_error(std::string_view command, std::string_view arg);

// Reads the member `arg` of `args` with `read` (a callable
// Result<T>(const Value&)), wording every failure as above.
template <class T, class Read>
Result<T> read_command_arg(std::string_view command, std::string_view arg, const Object& args, Read read) {
  const Value* value = args.find(arg);
  if (value == nullptr) return fail(command_arg_error(command, arg, missing_command_arg_cause(command, arg)));
  Result<T> result = read(*value);
  if (!result.ok()) return fail(command_arg_error(command, arg, result.error()));
  return result;
}

// The same over arguments that may not be an object at all: anything but an
// object lacks the key.
template <class T, class Read>
Result<T> read_command_arg(std::string_view command, std::string_view arg, const Value& args, Read read) {
  if (!args.is_object()) {
    return fail(command_arg_error(command, arg, missing_command_arg_cause(command, arg)));
  }
  return read_command_arg<T>(command, arg, args.as_object(), read);
}

}  // namespace tarnu::json
