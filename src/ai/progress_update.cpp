/*
 * Writes a progress step as compact JSON by walking its json_record_of table, naming no key here.
 */
#include "ai/progress_update.hpp"

#include "json/writer.hpp"

namespace tarnu::ai {

std::string progress_update_json(const ProgressUpdate& update) {
  std::string out;
  json::CompactWriter w(out);
  json::write_record(w, update);
  return out;
}

}  // namespace tarnu::ai

TARNU_JSON_INSTANTIATE_RECORD(tarnu::ai::ProgressUpdate);
