#include "ai/progress_update.hpp"

#include "json/writer.hpp"

namespace tarnu::ai {

json::Value progress_update_to_value(const ProgressUpdate& update) { return json::record_to_value(update); }

std::string progress_update_json(const ProgressUpdate& update) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, update);
  return out;
}

}  // namespace tarnu::ai

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ai::ProgressUpdate);
