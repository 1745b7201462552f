#include "capture/undo_records.hpp"

namespace tarnu::capture {

namespace {
using OptionalUndo = json::Nullable<json::RecordOf<ProposalUndo>>;
}  // namespace

Result<ChangeRecords> read_change_records_json(json::Reader& r) {
  return json::read_record<ChangeRecords>(r);
}
Result<ChangeRecords> read_change_records_json_text(json::Reader& r) {
  return json::read_record<ChangeRecords>(r);
}
Result<ChangeRecords> change_records_from_value(json::Value&& v) {
  return json::record_from_value<ChangeRecords>(std::move(v));
}
Result<ChangeRecords> change_records_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ChangeRecords>(v);
}
Result<ChangeRecords> change_records_from_content(json::Content&& c) {
  return json::record_from_content<ChangeRecords>(std::move(c));
}
void write_change_records_json(json::CompactWriter& w, const ChangeRecords& x) {
  json::write_record(w, x);
}
void write_change_records_json_pretty(json::PrettyWriter& w, const ChangeRecords& x) {
  json::write_record(w, x);
}
json::Value change_records_to_value(const ChangeRecords& x) { return json::record_to_value(x); }

Result<ProposalUndo> read_proposal_undo_json(json::Reader& r) {
  return json::read_record<ProposalUndo>(r);
}
Result<ProposalUndo> read_proposal_undo_json_text(json::Reader& r) {
  return json::read_record<ProposalUndo>(r);
}
Result<ProposalUndo> proposal_undo_from_value(json::Value&& v) {
  return json::record_from_value<ProposalUndo>(std::move(v));
}
Result<ProposalUndo> proposal_undo_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<ProposalUndo>(v);
}
Result<ProposalUndo> proposal_undo_from_content(json::Content&& c) {
  return json::record_from_content<ProposalUndo>(std::move(c));
}
Result<std::optional<ProposalUndo>> read_optional_proposal_undo_json(json::Reader& r) {
  return json::read_kind<OptionalUndo>(r);
}
Result<std::optional<ProposalUndo>> read_optional_proposal_undo_json_text(json::Reader& r) {
  return json::read_kind<OptionalUndo>(r);
}
Result<std::optional<ProposalUndo>> optional_proposal_undo_from_value_ref(const json::Value& v) {
  return json::kind_from_value_ref<OptionalUndo>(v);
}
void write_proposal_undo_json(json::CompactWriter& w, const ProposalUndo& x) {
  json::write_record(w, x);
}
void write_proposal_undo_json(std::string& out, const ProposalUndo& x) {
  json::CompactWriter w(out);
  json::write_record(w, x);
}
void write_proposal_undo_json_pretty(json::PrettyWriter& w, const ProposalUndo& x) {
  json::write_record(w, x);
}
json::Value proposal_undo_to_value(const ProposalUndo& x) { return json::record_to_value(x); }

}  // namespace tarnu::capture

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ChangeRecords);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::ProposalUndo);
