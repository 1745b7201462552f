#include "vault/redacted_export.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/random.hpp"
#include "platform/unicode.hpp"

namespace tarnu::vault {
namespace {

constexpr std::string_view kSecret = "SECRET";

constexpr std::string_view kSensitiveKeys[] = {
    "fee",
    "note",
    "cost",
    "notes",
    "quote",
    "price",
    "amount",
    "balance",
    "project",
    "currency",
    "description",
    "monthly_cost",
    "avoidable_project",
};

bool is_sensitive_key(std::string_view key) {
  const std::string lower = platform::to_lower(key);
  return std::find(std::begin(kSensitiveKeys), std::end(kSensitiveKeys), lower) != std::end(kSensitiveKeys);
}

// What a masked PRIVATE field shows instead of its value.
json::Value blank_of(std::string_view value_type) {
  if (value_type == "number") return json::Value(uint64_t{0});
  if (value_type == "boolean") return json::Value(false);
  if (value_type == "json") return json::Value();
  return json::Value("");
}

}  // namespace

bool is_exportable_field(const domain::Field& field) {
  if (field.privacy == kSecret) return false;
  if (field.value_type == "money") return false;
  return !is_sensitive_key(field.key);
}

void retain_exportable_fields(std::vector<domain::Field>& fields) {
  std::erase_if(fields, [](const domain::Field& f) { return !is_exportable_field(f); });
}

bool keep_exported_relation(const platform::FlatIdSet& removed_entity_ids, const domain::Relation& relation) {
  if (relation.privacy == kSecret) return false;
  if (removed_entity_ids.empty()) return true;
  return !removed_entity_ids.contains(relation.source_id) && !removed_entity_ids.contains(relation.target_id);
}

Snapshot build_redacted_export(const Snapshot& snapshot, bool mask_private) {
  // Only the revision and the graph are carried; the ledger, captures,
  // proposals, model settings and cloud session stay behind.
  Snapshot out;
  out.revision = snapshot.revision;

  platform::FlatIdSet removed;
  for (const domain::Entity& e : snapshot.entities) {
    if (e.privacy == kSecret) removed.insert(e.id);
  }

  platform::UuidSource ids;
  // Old entity id -> position of the entity in the export, whose id is
  // then the new one. The keys view the input's ids.
  platform::FlatIdMap<size_t> renamed;
  renamed.reserve(snapshot.entities.size() - removed.size());
  out.entities.reserve(snapshot.entities.size() - removed.size());
  size_t position = 0;
  for (const domain::Entity& e : snapshot.entities) {
    if (e.privacy == kSecret) continue;
    ++position;
    domain::Entity& x = out.entities.emplace_back(e);
    if (mask_private && x.privacy != "PUBLIC") {
      x.name = "Asset " + std::to_string(position);
      x.tags.clear();
    }
    retain_exportable_fields(x.fields);
    x.id = ids.next();
    renamed.try_emplace(e.id, out.entities.size() - 1);
    for (domain::Field& f : x.fields) {
      f.source_of_truth.reset();
      if (mask_private && f.privacy == "PRIVATE") f.value = blank_of(f.value_type);
      f.id = ids.next();
      f.entity_id = x.id;
    }
  }
  const auto new_id_of = [&](std::string_view old) -> const std::string* {
    const size_t* at = renamed.find(old);
    return at == nullptr ? nullptr : &out.entities[*at].id;
  };

  out.relations.reserve(snapshot.relations.size());
  for (const domain::Relation& r : snapshot.relations) {
    if (!keep_exported_relation(removed, r)) continue;
    const std::string* source = new_id_of(r.source_id);
    const std::string* target = new_id_of(r.target_id);
    // A valid vault names only its own entities; a link that does not
    // resolve would carry an old id out, so it stays behind.
    if (source == nullptr || target == nullptr) continue;
    out.relations.push_back(
        domain::Relation{ids.next(), *source, r.type, *target, std::nullopt, r.privacy, r.created_at});
  }

  if (!mask_private) {
    out.events.reserve(snapshot.events.size());
    for (const domain::Event& ev : snapshot.events) {
      const std::string* entity = new_id_of(ev.entity_id);
      if (entity == nullptr) continue;  // the events of a removed entity
      domain::Event& x = out.events.emplace_back(ev);
      x.id = ids.next();
      x.entity_id = *entity;
      x.note.reset();
    }
  }
  return out;
}

}  // namespace tarnu::vault
