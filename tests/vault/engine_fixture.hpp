// A small valid vault and proposal builders for the proposal engine tests:
// a few servers, a mail and a website account, one SECRET entity, one
// relation, two events, a small ledger and one PENDING text capture. Each
// test changes what it needs and checks the answer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "capture/proposal.hpp"
#include "json/reader.hpp"
#include "platform/clock.hpp"
#include "vault/snapshot.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault::testing {

// One day later than the version of the other entities. Passing kVersion for NAS therefore gives a
// stale version, while it is the current one for the rest.
inline const std::string kNasVersion = "2026-01-02T00:00:00+00:00";
inline const std::string kVersion = "2026-01-01T00:00:00+00:00";

// The order of the lines matters: the id is joined before the key is moved away, and the type is
// taken from the value before that is moved. A string gives "text", any other value "json"; key
// "ip" of "nas" gets the id "nas-ip".
inline domain::Field make_field(const std::string& entity_id, std::string key, json::Value value,
                                std::string privacy = "PRIVATE") {
  domain::Field f;
  f.id = entity_id + "-" + key;
  f.entity_id = entity_id;
  f.key = std::move(key);
  f.value_type = value.is_string() ? "text" : "json";
  f.value = std::move(value);
  f.privacy = std::move(privacy);
  f.searchable = true;
  return f;
}

// Both stamps start as kVersion. A test that needs another version sets updated_at afterwards, as
// base_vault does for NAS.
inline domain::Entity make_entity(std::string id, std::string name, std::string category,
                                  std::string privacy = "PRIVATE") {
  domain::Entity e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.category = std::move(category);
  e.status = "ACTIVE";
  e.privacy = std::move(privacy);
  e.created_at = kVersion;
  e.updated_at = kVersion;
  return e;
}

inline ledger::Account make_account(std::string id, std::string kind, std::string privacy = "PRIVATE") {
  ledger::Account a;
  a.id = std::move(id);
  // Reads the member and not the parameter, which was moved from above: "cash" becomes "Account
  // cash".
  a.name = "Account " + a.id;
  a.kind = std::move(kind);
  a.asset = "CNY";
  a.privacy = std::move(privacy);
  return a;
}

// The id and the amount are used more than once, so they are copied and not moved.
inline ledger::Transaction make_spend(std::string id, std::string amount, std::string privacy = "PRIVATE") {
  ledger::Transaction t;
  t.id = id;
  t.occurred_at = "2026-03-01";
  t.kind = "SPEND";
  // The two legs cancel out: "12.5" takes -12.5 CNY from cash and adds 12.5 CNY to food. The
  // amount must come without a sign, since "-5" would turn into "--5" in the first leg.
  t.legs = {{"cash", {"-" + amount, "CNY"}, std::nullopt, std::nullopt},
            {"food", {amount, "CNY"}, std::nullopt, std::nullopt}};
  t.idempotency_key = "key-" + id;
  t.created_at = "2026-03-01T10:00:00+00:00";
  t.privacy = std::move(privacy);
  return t;
}

// The vault every engine test starts from; `raw` is the capture's text.
inline Snapshot base_vault(std::string raw = "删除 NAS") {
  Snapshot s;
  s.revision = 7;
  domain::Entity nas = make_entity("nas", "NAS", "Server");
  nas.updated_at = kNasVersion;
  nas.fields = {make_field("nas", "notes", json::Value("xx abc yy")),
                make_field("nas", "ip", json::Value("10.0.0.2"))};
  domain::Entity home = make_entity("home", "Home NAS 01", "Server");
  // A SECRET field inside a PRIVATE entity: the entity can be found and named, but its deletion is
  // refused because of the field.
  home.fields = {make_field("home", "location", json::Value("attic"), "SECRET")};
  // Tests reach these entities by position, for example 2 for gmail, 4 for the SECRET one and 5
  // for home, so add new ones at the end. The spaces around " Gmail " are part of the stored name.
  s.entities = {nas,
                make_entity("router", "路由器", "Server"),
                make_entity("gmail", " Gmail ", "Email"),
                make_entity("work", "work", "Website Account"),
                make_entity("hidden", "Vault box", "Server", "SECRET"),
                home};
  s.relations = {{"r-nas-router", "nas", "CONNECTED_VIA", "router", std::nullopt, "PRIVATE", kVersion}};
  // The two events are opposites: the first has a date, a precision and a policy, the second none
  // of them. The tests for conflicting events need both kinds, and the first must stay at index 0.
  s.events = {{"ev-nas", "nas", "RENEWAL", "2027-01-01", "day", std::nullopt, "AUTO_RENEW", "UPCOMING", "renew"},
              {"ev-router", "router", "REMINDER", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "UNKNOWN",
               std::nullopt}};
  s.ledger_accounts = {make_account("cash", "ASSET"), make_account("food", "EXPENSE"),
                       make_account("safe", "ASSET", "SECRET")};
  // The second spend is SECRET itself although both of its accounts are PRIVATE, so checking the
  // accounts alone would not hide it.
  s.transactions = {make_spend("tx-1", "12.5"), make_spend("tx-secret", "8", "SECRET")};
  s.captures = {{"cap-1", std::move(raw), "text", "2026-03-01T10:00:00+00:00", "PENDING"}};
  return s;
}

// Returns a reference into the snapshot, so the snapshot must outlive it and must not be a
// temporary. The list of captures must not be empty, because front() has no defined result then.
inline const capture::Capture& capture_of(const Snapshot& s) { return s.captures.front(); }

// An ACTIVE proposed entity; creation names it by ref, update by id.
inline capture::ProposedEntity proposed_entity(std::string name, std::string type, std::string evidence) {
  capture::ProposedEntity p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.status = "ACTIVE";
  p.evidence = std::move(evidence);
  return p;
}

inline capture::ProposedEntity creation(std::string ref, std::string name, std::string type, std::string evidence) {
  capture::ProposedEntity p = proposed_entity(std::move(name), std::move(type), std::move(evidence));
  p.ref = std::move(ref);
  return p;
}

// Without a version the entity carries no expected stamp; an empty optional is how a test proposes
// an update that lacks one.
inline capture::ProposedEntity update(std::string id, std::optional<std::string> version, std::string name,
                                      std::string type, std::string evidence) {
  capture::ProposedEntity p = proposed_entity(std::move(name), std::move(type), std::move(evidence));
  p.id = std::move(id);
  p.expected_updated_at = std::move(version);
  return p;
}

inline capture::ProposedRelation link(std::string from, std::string to, std::string type, std::string evidence) {
  // The members are filled by position, so this order has to follow the declaration of the struct.
  // The empty string takes the place between type and evidence.
  return {std::move(from), std::move(to), std::move(type), "", std::move(evidence)};
}

inline capture::ProposedEvent event(std::string owner, std::string type, std::string due, std::string precision,
                                    std::string policy, std::string evidence) {
  return {std::move(owner),   std::move(type), std::move(due), std::move(precision), std::move(policy), "",
          std::move(evidence)};
}

// Serves entities, relations and events alike. The tests pass a version for entities and
// std::nullopt for the other two.
inline capture::ProposedRemoval removal(std::string id, std::optional<std::string> version, std::string evidence) {
  return {std::move(id), std::move(version), std::move(evidence)};
}

inline json::Value json_of(std::string_view text) {
  Result<json::Value> value = json::parse_value(text);
  // ASSERT_TRUE can't be used in a function that returns a value. The failure is recorded and the
  // caller goes on with a default value, so later checks may fail as well.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(*value) : json::Value();
}

// A clock that moves one second at every reading, so that two stamps of
// one application can only be equal when they come from one reading.
class TickingClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared with the clock's lambda because it has to live on after SetUp returns.
    // It is read before it is raised: the first reading gives 1767225600, the second 1767225601.
    // Being atomic, it gives no value twice even when several threads read the clock.
    auto seconds = std::make_shared<std::atomic<int64_t>>(1767225600);  // 2026-01-01
    platform::set_clock_for_testing([seconds] { return platform::UtcTime{(*seconds)++, 0}; });
  }
  // Takes the ticking clock out again after each test, so that tests run later in the same process
  // don't go on reading it.
  void TearDown() override { platform::set_clock_for_testing(nullptr); }
};

}  // namespace tarnu::vault::testing
