#include "capture/proposal_record.hpp"

namespace tarnu::capture {

Result<ProposalRecord> read_proposal_record_json(json::Reader& r) {
  return json::read_record<ProposalRecord>(r);
}
Result<ProposalRecord> read_proposal_record_json_text(json::Reader& r) {
  return json::read_record<ProposalRecord>(r);
}
Result<ProposalRecord> proposal_record_from_value(json::Value&& v) {
  return json::record_from_value<ProposalRecord>(std::move(v));
}
Result<ProposalRecord> proposal_record_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ProposalRecord>(v);
}
Result<ProposalRecord> proposal_record_from_content(json::Content&& c) {
  return json::record_from_content<ProposalRecord>(std::move(c));
}
void write_proposal_record_json(json::CompactWriter& w, const ProposalRecord& x) {
  json::write_record(w, x);
}
void write_proposal_record_json(std::string& out, const ProposalRecord& x) {
  json::CompactWriter w(out);
  json::write_record(w, x);
}
void write_proposal_record_json_pretty(json::PrettyWriter& w, const ProposalRecord& x) {
  json::write_record(w, x);
}
json::Value proposal_record_to_value(const ProposalRecord& x) { return json::record_to_value(x); }

}  // namespace tarnu::capture

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposalRecord);
