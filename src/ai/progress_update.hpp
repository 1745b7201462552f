// ProgressUpdate: one step of a long preparation as the page shows it
// (the local model's "tarnu-model-progress", the voice's progress): a stage
// text and a count of a total, both 0 when unknown. Written, never read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "json/record.hpp"

namespace tarnu::ai {

struct ProgressUpdate {
  std::string stage;
  uint64_t completed = 0;
  uint64_t total = 0;

  friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};

constexpr auto json_record_of(json::RecordTag<ProgressUpdate>) {
  using namespace json;
  return record<ProgressUpdate>("ProgressUpdate", key<Text>("stage", &ProgressUpdate::stage),
                                key<U64>("completed", &ProgressUpdate::completed),
                                key<U64>("total", &ProgressUpdate::total));
}

// Compact JSON with the keys in the table's order: stage, completed, total.
std::string progress_update_json(const ProgressUpdate& update);

// Where a preparation reports each step; called on the preparing thread.
using ProgressSink = std::function<void(const ProgressUpdate&)>;

}  // namespace tarnu::ai

TARNU_JSON_EXTERN_RECORD(tarnu::ai::ProgressUpdate);
