// A valid generated vault at a share of every capacity limit (20,000
// entities with three fields each, 100,000 relations, 100,000 events and a
// ledger of 100,000 transactions at 100%), for the benchmarks. Ids are
// "ent-N", "rel-N", "ev-N" and "tx-N"; the ledger has the accounts "cash",
// "salary" and "food" in CNY.
#pragma once

#include <cstddef>
#include <string>

#include "ledger/validation.hpp"
#include "vault/snapshot.hpp"
#include "vault/validation.hpp"

namespace tarnu::bench {

using vault::Snapshot;

inline json::Value money(std::string amount, std::string asset) {
  json::Object o;
  o.insert("amount", json::Value(std::move(amount)));
  o.insert("asset", json::Value(std::move(asset)));
  return json::Value(std::move(o));
}

inline domain::Field field(const std::string& entity_id, const char* key, const char* type, json::Value value) {
  domain::Field f;
  f.id = entity_id + "-" + key;
  f.entity_id = entity_id;
  f.key = key;
  f.value_type = type;
  f.value = std::move(value);
  f.privacy = "PRIVATE";
  f.searchable = true;
  return f;
}

inline ledger::Account account(std::string id, std::string kind) {
  ledger::Account a;
  a.id = std::move(id);
  a.name = "Account " + a.id;
  a.kind = std::move(kind);
  a.asset = "CNY";
  a.privacy = "PRIVATE";
  return a;
}

inline ledger::Transaction transaction(size_t i) {
  ledger::Transaction t;
  t.id = "tx-" + std::to_string(i);
  t.occurred_at = "2025-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(1 + i % 12) + "-15";
  const bool income = i % 2 == 0;
  t.kind = income ? "INCOME" : "SPEND";
  const std::string amount = std::to_string(1 + i % 500) + ".25";
  if (income) {
    t.legs = {{"cash", {amount, "CNY"}, std::nullopt, std::nullopt},
              {"salary", {"-" + amount, "CNY"}, std::nullopt, std::nullopt}};
  } else {
    t.legs = {{"cash", {"-" + amount, "CNY"}, std::nullopt, std::nullopt},
              {"food", {amount, "CNY"}, std::nullopt, std::nullopt}};
    t.payee = "Shop " + std::to_string(i % 97);
  }
  t.idempotency_key = "key-" + t.id;
  t.created_at = "2025-12-31T10:00:00+00:00";
  t.privacy = "PRIVATE";
  return t;
}

// A valid vault of the given sizes (entities at least 2).
inline Snapshot make_vault(size_t entities, size_t relations, size_t events, size_t transactions) {
  Snapshot s;
  s.entities.reserve(entities);
  for (size_t i = 0; i < entities; ++i) {
    domain::Entity e;
    e.id = "ent-" + std::to_string(i);
    e.name = "Service " + std::to_string(i);
    e.category = "Service";
    e.status = "ACTIVE";
    e.privacy = "PRIVATE";
    e.tags = {"work", "billing"};
    e.created_at = "2026-01-31T08:05:09+00:00";
    e.updated_at = "2026-01-31T08:05:09.123+00:00";
    e.fields.reserve(3);  // exact: three pushes would leave a fourth slot spare
    e.fields.push_back(field(e.id, "login", "text", json::Value("user" + std::to_string(i) + "@example.com")));
    e.fields.push_back(
        field(e.id, "console", "url", json::Value("https://console.example.com/p/" + std::to_string(i))));
    e.fields.push_back(field(e.id, "price", "money", money(std::to_string(i % 1000) + ".99", "USD")));
    s.entities.push_back(std::move(e));
  }
  // Each relation links entity s to s + 1 + i / n: distinct links while
  // i / n stays below n - 1, which holds for every size here.
  s.relations.reserve(relations);
  for (size_t i = 0; i < relations; ++i) {
    const size_t from = i % entities, to = (from + 1 + i / entities) % entities;
    s.relations.push_back(domain::Relation{"rel-" + std::to_string(i), s.entities[from].id,
                                           i % 3 == 0 ? "USES" : "DEPENDS_ON", s.entities[to].id, std::nullopt,
                                           "PRIVATE", "2026-01-31T08:05:09+00:00"});
  }
  s.events.reserve(events);
  for (size_t i = 0; i < events; ++i) {
    domain::Event ev{"ev-" + std::to_string(i),
                     s.entities[i % entities].id,
                     "RENEWAL",
                     "2027-08-01",
                     std::nullopt,
                     "yearly",
                     "AUTO_RENEW",
                     "UPCOMING",
                     "renew the plan"};
    if (i % 4 == 0) {
      ev.due_at = "2027-08";
      ev.due_precision = "month";
    }
    s.events.push_back(std::move(ev));
  }
  s.ledger_accounts = {account("cash", "ASSET"), account("salary", "INCOME"), account("food", "EXPENSE")};
  s.transactions.reserve(transactions);
  for (size_t i = 0; i < transactions; ++i) s.transactions.push_back(transaction(i));
  return s;
}

// A valid vault at `percent` of every capacity limit.
inline Snapshot make_snapshot(size_t percent) {
  return make_vault(vault::kMaxEntities * percent / 100, vault::kMaxRelations * percent / 100,
                    vault::kMaxEvents * percent / 100, ledger::kMaxTransactions * percent / 100);
}

}  // namespace tarnu::bench
