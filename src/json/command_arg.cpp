/*
 * Words the argument errors by appending the names and cause unescaped, with command_arg_error
 * adding the outer frame.
 */
#include "json/command_arg.hpp"

namespace tarnu::json {

std::string command_arg_error(std::string_view command, std::string_view arg, std::string_view cause) {
  std::string text = "invalid args `";
  text.append(arg).append("` for command `").append(command).append("`: ").append(cause);
  return text;
}

// Returns the bare cause; read_command_arg passes it through command_arg_error, whereas the bytes
// payload text below comes back already framed.
std::string missing_command_arg_cause(std::string_view command, std::string_view arg) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(arg);
  return text;
}

std::string command_arg_bytes_payload_error(std::string_view command, std::string_view arg) {
  std::string cause = "command ";
  cause.append(command)
      .append(" expected a value for key ")
      .append(arg)
      .append(" but the IPC call used a bytes payload");
  return command_arg_error(command, arg, cause);
}

}  // namespace tarnu::json
