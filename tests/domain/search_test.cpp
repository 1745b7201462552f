/*
 * Checks which entities a query matches, which ids remain once secret and deleted entities are
 * left out, and how ids are sorted. Two builders make records from the few members a test cares
 * about, and the fixture fills a small vault with them. Its search helper lets the matcher fill an
 * unordered set, then walks the vault again, so results have a fixed order that tests can compare.
 * The last two tests need no vault and call their functions directly.
 */
#include "domain/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::domain {
namespace {

Field field(std::string key, json::Value value, std::string privacy = "PRIVATE", bool searchable = true) {
  Field f;
  // Must come before the next line, which moves key away.
  f.id = "f-" + key;
  f.key = std::move(key);
  f.value_type = "text";
  f.value = std::move(value);
  f.privacy = std::move(privacy);
  f.searchable = searchable;
  return f;
}

Entity entity(std::string id, std::string name, std::string privacy = "PRIVATE", std::vector<Field> fields = {}) {
  Entity e;
  e.id = std::move(id);
  e.name = std::move(name);
  // "Service" does not contain "server", so this shared default cannot disturb the category query
  // below.
  e.category = "Service";
  e.status = "ACTIVE";
  e.privacy = std::move(privacy);
  e.fields = std::move(fields);
  return e;
}

// A small vault whose entities each make one point of the search rule.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    entities_.push_back(entity("github", "GitHub"));
    entities_.push_back(entity("secret-bank", "Bank of Secrets", "SECRET"));
    // Only host can be found: recovery fails by its privacy and memo by its searchable flag alone.
    entities_.push_back(entity("mail", "Mail", "PUBLIC",
                               {field("host", json::Value("smtp.example.com")),
                                field("recovery", json::Value("hidden-words"), "SECRET"),
                                field("memo", json::Value("unlisted-words"), "PRIVATE", false)}));
    entities_.push_back(entity("server", "Box", "PRIVATE", {field("port", json::Value(8443))}));
    // back() is still the server entity here, so these edits must stay ahead of the next
    // push_back.
    entities_.back().category = "Server";
    entities_.back().tags = {"Homelab"};
    // A capital sigma lowers to a different letter at the end of a word, so lowering each
    // character by itself would miss the query.
    entities_.push_back(entity("greek", "ΟΔΟΣ"));
  }

  // Matching ids in snapshot order, as the search command answers them.
  std::vector<std::string> search(std::string_view query) const {
    std::unordered_set<std::string> matched;
    entity_matches_query(entities_, query, matched);
    std::vector<std::string> ids;
    for (const Entity& e : entities_) {
      if (matched.count(e.id)) ids.push_back(e.id);
    }
    return ids;
  }

  std::vector<Entity> entities_;
};

using Ids = std::vector<std::string>;

TEST_F(SearchTest, MatchesLowerCasedNameCategoryTagsAndFields) {
  EXPECT_EQ(search("github"), Ids{"github"});      // name lower-cased here
  EXPECT_EQ(search("server"), Ids{"server"});      // category
  EXPECT_EQ(search("homelab"), Ids{"server"});     // tag
  EXPECT_EQ(search("smtp.example"), Ids{"mail"});  // field value
  EXPECT_EQ(search("host \"smtp"), Ids{"mail"});   // key, space, JSON text
  EXPECT_EQ(search("port 8443"), Ids{"server"});   // a number as JSON writes it
  EXPECT_EQ(search("οδος"), Ids{"greek"});         // final sigma lower-cased
  EXPECT_EQ(search("GitHub"), Ids{});              // the caller lower-cases the query
}

TEST_F(SearchTest, SecretAndUnsearchableTextIsNeverFound) {
  EXPECT_EQ(search("bank"), Ids{});
  EXPECT_EQ(search("hidden-words"), Ids{});    // SECRET field
  EXPECT_EQ(search("unlisted-words"), Ids{});  // searchable is false
  EXPECT_EQ(search("recovery"), Ids{});        // a SECRET field's key too
}

// JSON text puts quotes around strings but not around numbers, so the port 8443 gives the server
// entity no match.
TEST_F(SearchTest, QuoteFindsEveryEntityWithASearchableTextField) { EXPECT_EQ(search("\""), Ids{"mail"}); }

TEST_F(SearchTest, EmptyQueryListsEveryNonSecretEntity) {
  // The extra parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(search(""), (Ids{"github", "mail", "server", "greek"}));
}

TEST(CollectNonSecretIds, SkipsSecretAndDeletedEntities) {
  const std::vector<Entity> entities = {entity("a", "A"), entity("b", "B", "SECRET"), entity("c", "C", "PUBLIC"),
                                        entity("d", "D")};
  std::unordered_map<std::string, std::string> references;
  // "d" is passed as deleted; each id that remains maps to itself.
  collect_non_secret_ids(entities, {"d"}, references);
  const std::unordered_map<std::string, std::string> expected = {{"a", "a"}, {"c", "c"}};
  EXPECT_EQ(references, expected);
}

TEST(OrderIds, PlainByteOrder) {
  std::vector<std::string> ids = {"a", "9", "B", "10", "ab", "", "é", "z", "A"};
  order_ids(ids);
  // "10" precedes "9" because '1' is below '9', capitals precede small letters, and é comes last
  // because its first UTF-8 byte is above 'z'.
  EXPECT_EQ(ids, (Ids{"", "10", "9", "A", "B", "a", "ab", "z", "é"}));
}

}  // namespace
}  // namespace tarnu::domain
