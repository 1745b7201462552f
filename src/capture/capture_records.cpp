/*
 * Reads a CaptureRequest out of a window command's arguments and instantiates the codec of both
 * capture records, which the header declares extern. Both argument overloads pass the same reader,
 * so an object and an array form are told apart in one place.
 */
#include "capture/capture_records.hpp"

#include "json/command_arg.hpp"

namespace tarnu::capture {

Result<CaptureRequest> capture_request_from_value_ref(const json::Value& v) {
  // An object goes straight to the object reader; every other kind, the array form included, falls
  // through to the general one.
  if (v.is_object()) return json::record_from_object_ref<CaptureRequest>(v.as_object());
  return json::record_from_value_ref<CaptureRequest>(v);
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
