// Small valid vaults for the vault operations' tests: a graph of three
// entities (an e-mail identity, a service, a server) with fields, two
// relations and an event, and a ledger of cash and food with one booking.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "engine_fixture.hpp"
#include "ledger/validation_fixture.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault::test_vault {

inline const char* kTime = "2026-01-31T08:05:09+00:00";

inline domain::Field make_field(const std::string& entity_id, std::string key, std::string value_type,
                                json::Value value, std::string privacy = "PRIVATE") {
  domain::Field f;
  f.id = entity_id + "-" + key;
  f.entity_id = entity_id;
  f.key = std::move(key);
  f.value_type = std::move(value_type);
  f.value = std::move(value);
  f.privacy = std::move(privacy);
  f.searchable = true;
  return f;
}

using testing::make_entity;  // ACTIVE, times kVersion

inline domain::Relation make_relation(std::string id, std::string source, std::string type, std::string target,
                                      std::string privacy = "PRIVATE") {
  return domain::Relation{
      std::move(id), std::move(source), std::move(type), std::move(target), std::nullopt, std::move(privacy), kTime};
}

inline domain::Event make_event(std::string id, std::string entity_id) {
  return domain::Event{std::move(id), std::move(entity_id), "RENEWAL",  "2027-08-01", std::nullopt,
                       "yearly",      std::nullopt,         "UPCOMING", "renew it"};
}

inline ledger::Transaction make_lunch(std::string id, std::string amount = "12.50") {
  return ledger::testing::make_transaction(
      std::move(id), "SPEND", "2026-12-01",
      {ledger::testing::make_leg("cash", "-" + amount, "CNY"), ledger::testing::make_leg("food", amount, "CNY")});
}

inline Snapshot small_vault() {
  Snapshot s;
  s.revision = 5;
  s.entities = {make_entity("mail", "me@example.com", "Email"), make_entity("github", "GitHub", "Service"),
                make_entity("srv", "Box", "Server")};
  s.entities[1].tags = {"code"};
  s.entities[1].fields = {make_field("github", "login", "text", json::Value("me"))};
  s.relations = {make_relation("r-1", "github", "REGISTERED_WITH", "mail"),
                 make_relation("r-2", "srv", "USES", "github")};
  s.events = {make_event("ev-1", "github")};
  s.ledger_accounts = {ledger::testing::make_account("cash", "ASSET", "CNY"),
                       ledger::testing::make_account("food", "EXPENSE", "CNY")};
  s.transactions = {make_lunch("tx-1")};
  return s;
}

}  // namespace tarnu::vault::test_vault
