// The counts of an import preview: what a plain vault file holds and how
// many of its graph records the vault already has (a relation also counts
// when the vault holds one with the same source, type and target). Shared
// by the window's and the local web entry's preview. Pure; any thread.
#pragma once

#include <cstdint>

#include "vault/snapshot.hpp"

namespace tarnu::commands {

struct ImportPreview {
  uint64_t transactions = 0, entities = 0, relations = 0, events = 0;
  uint64_t duplicate_entities = 0, duplicate_relations = 0, duplicate_events = 0;
};

ImportPreview preview_import(const vault::Snapshot& stored, const vault::Snapshot& file);

}  // namespace tarnu::commands
