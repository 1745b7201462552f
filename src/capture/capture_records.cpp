#include "capture/capture_records.hpp"

#include "json/command_arg.hpp"

namespace tarnu::capture {

Result<Capture> read_capture_json(json::Reader& r) { return json::read_record<Capture>(r); }
Result<Capture> read_capture_json_text(json::Reader& r) { return json::read_record<Capture>(r); }
Result<Capture> capture_from_value(json::Value&& v) {
  return json::record_from_value<Capture>(std::move(v));
}
Result<Capture> capture_from_value_ref(const json::Value& v) {
  return json::record_from_value_ref<Capture>(v);
}
Result<Capture> capture_from_content(json::Content&& c) {
  return json::record_from_content<Capture>(std::move(c));
}
void write_capture_json(json::CompactWriter& w, const Capture& x) { json::write_record(w, x); }
void write_capture_json(std::string& out, const Capture& x) {
  json::CompactWriter w(out);
  json::write_record(w, x);
}
void write_capture_json_pretty(json::PrettyWriter& w, const Capture& x) { json::write_record(w, x); }
json::Value capture_to_value(const Capture& x) { return json::record_to_value(x); }

Result<CaptureRequest> capture_request_from_value_ref(const json::Value& v) {
  if (v.is_object()) return capture_request_from_object_ref(v.as_object());
  return json::record_from_value_ref<CaptureRequest>(v);
}
Result<CaptureRequest> capture_request_from_object_ref(const json::Object& o) {
  return json::record_from_object_ref<CaptureRequest>(o);
}

Result<CaptureRequest> capture_request_command_arg(std::string_view command, std::string_view arg,
                                                   const json::Object& args) {
  return json::read_command_arg<CaptureRequest>(
      command, arg, args, [](const json::Value& v) { return capture_request_from_value_ref(v); });
}
Result<CaptureRequest> capture_request_command_arg(std::string_view command, std::string_view arg,
                                                   const json::Value& args) {
  return json::read_command_arg<CaptureRequest>(
      command, arg, args, [](const json::Value& v) { return capture_request_from_value_ref(v); });
}

}  // namespace tarnu::capture

TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::Capture);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::capture::CaptureRequest);
