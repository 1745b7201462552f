// Search and the impact walk over a small graph with SECRET records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/graph_queries.hpp"

namespace tarnu::commands {
namespace {

domain::Entity entity(std::string id, std::string name, std::string privacy = "PRIVATE") {
  domain::Entity e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.category = "Service";
  e.privacy = std::move(privacy);
  return e;
}

domain::Relation relation(std::string source, std::string target, std::string privacy = "PRIVATE") {
  domain::Relation r;
  r.id = source + "-" + target;
  r.source_id = std::move(source);
  r.target_id = std::move(target);
  r.type = "USES";
  r.privacy = std::move(privacy);
  return r;
}

// gmail (match for "mail") -- phone -- bank; gmail -SECRET- hidden;
// gmail -- vault (a SECRET entity); cycle a-b-c-a.
vault::Snapshot graph() {
  vault::Snapshot s;
  s.entities = {entity("phone", "Phone"),
                entity("gmail", "Gmail"),
                entity("bank", "Bank"),
                entity("hidden", "Hidden"),
                entity("vault", "Mail vault", "SECRET"),
                entity("a", "A"),
                entity("b", "B"),
                entity("c", "C")};
  s.relations = {relation("phone", "gmail"), relation("bank", "phone"), relation("gmail", "hidden", "SECRET"),
                 relation("vault", "gmail"), relation("a", "b"),        relation("b", "c"),
                 relation("c", "a")};
  return s;
}

struct SearchCase {
  const char* query;
  std::vector<std::string> ids;
};

TEST(SearchEntityIdsTest, MatchesAndTheirNonSecretNeighboursInSnapshotOrder) {
  const SearchCase cases[] = {
      // Both sides lower-cased; the linked phone comes along; the SECRET
      // relation's far end does not, and the SECRET entity never does,
      // neither as a match nor through its non-SECRET relation.
      {"  MAIL ", {"phone", "gmail"}},
      {"bank", {"phone", "bank"}},
      {"nothing like it", {}},
      // Blank: every entity that is not SECRET.
      {" \t", {"phone", "gmail", "bank", "hidden", "a", "b", "c"}},
  };
  vault::Snapshot s = graph();
  for (const SearchCase& c : cases) EXPECT_EQ(search_entity_ids(s, c.query), c.ids) << c.query;
}

struct ImpactCase {
  const char* start;
  uint64_t hops;
  std::vector<std::string> ids;
};

TEST(CollectImpactedIdsTest, WalksAtMostTwoHopsOverNonSecretRelations) {
  const ImpactCase cases[] = {
      {"gmail", 0, {}},
      {"gmail", 1, {"phone", "vault"}},  // not hidden: that relation is SECRET
      {"gmail", 2, {"bank", "phone", "vault"}},
      {"gmail", 5, {"bank", "phone", "vault"}},  // the same as 2
      {"hidden", 2, {}},                         // its only relation is SECRET
      {"a", 2, {"b", "c"}},                      // a cycle: each once, never the start
      {"no-such-entity", 2, {}},
  };
  vault::Snapshot s = graph();
  for (const ImpactCase& c : cases) {
    EXPECT_EQ(collect_impacted_ids(s, c.start, c.hops), c.ids) << c.start << " " << c.hops;
  }
}

}  // namespace
}  // namespace tarnu::commands
