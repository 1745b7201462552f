/*
 * Converts a cloud session from a JSON value and to compact text, both driven by one key table.
 */
#include "store/cloud_session_form.hpp"

namespace tarnu::store {

Result<domain::CloudSession> cloud_session_from_value(json::Value&& v) {
  return json::record_from_value<domain::CloudSession>(std::move(v));
}

void write_cloud_session_json(json::CompactWriter& w, const domain::CloudSession& session) {
  json::write_record(w, session);
}

}  // namespace tarnu::store
