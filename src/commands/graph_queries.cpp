/*
 * Both queries scan the snapshot's relation list directly, without an index, and treat each
 * relation as passable from either end. The search first collects text matches, then widens them
 * by one relation. The impact walk goes breadth first from one id and sorts what it reached.
 */
#include "commands/graph_queries.hpp"

#include <deque>
#include <unordered_set>
#include <utility>

#include "domain/search.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/unicode.hpp"

namespace tarnu::commands {
namespace {

bool is_secret(std::string_view privacy) { return privacy == "SECRET"; }

}  // namespace

std::vector<std::string> search_entity_ids(const vault::Snapshot& snapshot, std::string_view query) {
  std::string needle = platform::to_lower(platform::trim_white_space(query));
  std::unordered_set<std::string> matched;
  domain::entity_matches_query(snapshot.entities, needle, matched);
  std::vector<std::string> ids;
  // With no text match there is no match for a relation to lead to.
  if (matched.empty()) return ids;

  platform::FlatIdSet listed;
  for (const domain::Entity& entity : snapshot.entities) {
    // A SECRET entity is never listed, also not as the far end of a
    // relation: its id alone would tell that it exists and what it touches.
    if (is_secret(entity.privacy) || listed.contains(entity.id)) continue;
    bool hit = matched.count(entity.id) != 0;
    // Tests against the text matches, not the ids already listed, so links do not chain: if only A
    // matches in A-B-C, B is listed and C is not.
    for (size_t i = 0; !hit && i < snapshot.relations.size(); ++i) {
      const domain::Relation& relation = snapshot.relations[i];
      if (is_secret(relation.privacy)) continue;
      hit = (relation.source_id == entity.id && matched.count(relation.target_id) != 0) ||
            (relation.target_id == entity.id && matched.count(relation.source_id) != 0);
    }
    if (hit && listed.insert(entity.id)) ids.push_back(entity.id);
  }
  return ids;
}

std::vector<std::string> collect_impacted_ids(const vault::Snapshot& snapshot, std::string_view start_id,
                                              uint64_t hops) {
  const uint64_t limit = hops < 2 ? hops : 2;
  platform::FlatIdSet seen;
  // Marking the start as seen keeps a cycle or a self-relation from listing it.
  seen.insert(start_id);
  std::vector<std::string> ids;
  std::deque<std::pair<std::string_view, uint64_t>> queue{{start_id, 0}};
  while (!queue.empty()) {
    auto [id, depth] = queue.front();
    queue.pop_front();
    // Entities at the limit are listed but not expanded: with hops 5 the limit is 2, so A-B-C-D
    // from A gives B and C. Zero hops gives nothing.
    if (depth >= limit) continue;
    for (const domain::Relation& relation : snapshot.relations) {
      if (is_secret(relation.privacy)) continue;
      std::string_view neighbour;
      if (relation.source_id == id) {
        neighbour = relation.target_id;
      } else if (relation.target_id == id) {
        neighbour = relation.source_id;
      } else {
        continue;
      }
      if (seen.insert(neighbour)) {
        ids.emplace_back(neighbour);
        queue.emplace_back(neighbour, depth + 1);
      }
    }
  }
  domain::order_ids(ids);
  return ids;
}

}  // namespace tarnu::commands
