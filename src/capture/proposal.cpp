/*
 * Reads a Proposal from a window command's arguments by handing the codec's general reader to
 * read_command_arg as it is, and instantiates the codec that the header declares extern.
 */
#include "capture/proposal.hpp"

#include "json/command_arg.hpp"

namespace tarnu::capture {

Result<Proposal> proposal_command_arg(std::string_view command, std::string_view arg, const json::Object& args) {
  return json::read_command_arg<Proposal>(command, arg, args, &json::record_from_value_ref<Proposal>);
}
Result<Proposal> proposal_command_arg(std::string_view command, std::string_view arg, const json::Value& args) {
  return json::read_command_arg<Proposal>(command, arg, args, &json::record_from_value_ref<Proposal>);
}

}  // namespace tarnu::capture

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::Proposal);
