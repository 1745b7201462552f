/*
 * Finds entities by a text query and gathers and orders entity ids, keeping SECRET entities out of
 * both the matches and the references. The collecting functions add to the caller's container
 * without clearing it, so results can build up over several calls.
 */
#include "domain/search.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "platform/unicode.hpp"

namespace tarnu::domain {
namespace {

// Only the text is lower-cased, so the query must arrive in lower case. An empty query is found in
// every text.
bool lowered_contains(std::string_view text, std::string_view query) {
  return platform::to_lower(text).find(query) != std::string::npos;
}

bool field_matches(const Field& field, std::string_view query) {
  if (!field.searchable || field.privacy == "SECRET") return false;
  // Key and value form one text, so a query may span them: key "Port" with value 8080 is matched
  // by "port 80".
  std::string text = field.key;
  text += ' ';
  text += json::to_compact_text(field.value);
  return lowered_contains(text, query);
}

bool entity_matches(const Entity& entity, std::string_view query) {
  if (entity.privacy == "SECRET") return false;
  if (lowered_contains(entity.name, query)) return true;
  if (lowered_contains(entity.category, query)) return true;
  for (const std::string& tag : entity.tags) {
    if (lowered_contains(tag, query)) return true;
  }
  for (const Field& field : entity.fields) {
    if (field_matches(field, query)) return true;
  }
  return false;
}

}  // namespace

void entity_matches_query(const std::vector<Entity>& entities, std::string_view query,
                          std::unordered_set<std::string>& matched) {
  for (const Entity& entity : entities) {
    if (entity_matches(entity, query)) matched.insert(entity.id);
  }
}

void collect_non_secret_ids(const std::vector<Entity>& entities, const std::unordered_set<std::string>& deleted_ids,
                            std::unordered_map<std::string, std::string>& references) {
  for (const Entity& entity : entities) {
    if (entity.privacy == "SECRET" || deleted_ids.count(entity.id) != 0) continue;
    // An id maps to itself; emplace leaves an entry that already exists unchanged.
    references.emplace(entity.id, entity.id);
  }
}

// std::string_view compares through char_traits<char>, which orders bytes
// as unsigned char, so UTF-8 sorts by code point and prefixes come first.
bool byte_order_less(std::string_view a, std::string_view b) { return a < b; }

// Sorts in place by bytes, not by number or language: "a10" comes before "a2", and "B" before "a".
void order_ids(std::vector<std::string>& ids) {
  std::stable_sort(ids.begin(), ids.end(),
                   [](const std::string& a, const std::string& b) { return byte_order_less(a, b); });
}

}  // namespace tarnu::domain
