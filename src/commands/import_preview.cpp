/*
 * Indexes the stored vault's ids and relation triples in sets, then counts the file's records
 * against them. File records are not compared with each other, so two sharing one stored id count
 * as two duplicates. Transactions get a total only.
 */
#include "commands/import_preview.hpp"

#include <string>
#include <vector>

#include "platform/flat_id_set.hpp"

namespace tarnu::commands {
namespace {

// A stored relation's (sourceId, type, targetId), each part length-prefixed
// so that no two different triples meet in one key.
std::string relation_triple(const domain::Relation& r) {
  // For example, "ab", "c", "d" gives "2:ab1:c1:d", while "a", "bc", "d" gives "1:a2:bc1:d".
  std::string key;
  for (const std::string* part : {&r.source_id, &r.type, &r.target_id}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

}  // namespace

ImportPreview preview_import(const vault::Snapshot& stored, const vault::Snapshot& file) {
  platform::FlatIdSet entity_ids, relation_ids, event_ids, triples;
  std::vector<std::string> stored_triples;
  stored_triples.reserve(stored.relations.size());
  for (const domain::Entity& e : stored.entities) entity_ids.insert(e.id);
  for (const domain::Relation& r : stored.relations) {
    relation_ids.insert(r.id);
    stored_triples.push_back(relation_triple(r));
  }
  // Inserted once the vector is complete, so no later growth moves a string already passed to the
  // set.
  for (const std::string& t : stored_triples) triples.insert(t);
  for (const domain::Event& e : stored.events) event_ids.insert(e.id);

  ImportPreview p;
  p.transactions = file.transactions.size();
  p.entities = file.entities.size();
  p.relations = file.relations.size();
  p.events = file.events.size();
  for (const domain::Entity& e : file.entities) p.duplicate_entities += entity_ids.contains(e.id) ? 1 : 0;
  for (const domain::Relation& r : file.relations) {
    // A relation matching by both id and triple still counts once.
    bool duplicate = relation_ids.contains(r.id) || triples.contains(relation_triple(r));
    p.duplicate_relations += duplicate ? 1 : 0;
  }
  for (const domain::Event& e : file.events) p.duplicate_events += event_ids.contains(e.id) ? 1 : 0;
  return p;
}

}  // namespace tarnu::commands
