#include "capture/proposal.hpp"

#include "json/command_arg.hpp"

namespace tarnu::capture {

Result<size_t> identify_proposal_key(std::string_view key) { return json::identify_key<Proposal>(key); }
Result<Proposal> read_proposal_json(json::Reader& r) { return json::read_record<Proposal>(r); }
Result<Proposal> read_proposal_json_text(json::Reader& r) { return json::read_record<Proposal>(r); }
Result<Proposal> proposal_from_value(json::Value&& v) {
  return json::record_from_value<Proposal>(std::move(v));
}
Result<Proposal> proposal_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<Proposal>(v);
}
Result<Proposal> proposal_from_content(json::Content&& c) {
  return json::record_from_content<Proposal>(std::move(c));
}
void write_proposal_json(json::CompactWriter& w, const Proposal& x) { json::write_record(w, x); }
void write_proposal_json(std::string& out, const Proposal& x) {
  json::CompactWriter w(out);
  json::write_record(w, x);
}
void write_proposal_json_pretty(json::PrettyWriter& w, const Proposal& x) { json::write_record(w, x); }
json::Value proposal_to_value(const Proposal& x) { return json::record_to_value(x); }

Result<Proposal> proposal_command_arg(std::string_view command, std::string_view arg,
                                      const json::Object& args) {
  return json::read_command_arg<Proposal>(command, arg, args, &proposal_from_value_ref);
}
Result<Proposal> proposal_command_arg(std::string_view command, std::string_view arg,
                                      const json::Value& args) {
  return json::read_command_arg<Proposal>(command, arg, args, &proposal_from_value_ref);
}

}  // namespace tarnu::capture

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::Proposal);
