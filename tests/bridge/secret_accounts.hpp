// A vault whose website accounts and identities hold SECRET data, and what
// the bridge may answer about them: the reuse of a stored account with a
// SECRET field, of a SECRET account and of an account whose link is SECRET,
// and a prepare that must not offer a SECRET e-mail address. Shared by the
// bridge's socket tests and the native host's tests through the real host.
#pragma once

#include <string>
#include <vector>

#include "vault/vault_fixture.hpp"

namespace tarnu::bridge::testing {

// The small vault (the identity "mail") with a SECRET e-mail address and
// three accounts linked to "mail": one with a SECRET field, one SECRET, one
// whose origin field and link are SECRET.
inline vault::Snapshot secret_accounts_vault() {
  using namespace vault::test_vault;
  vault::Snapshot s = small_vault();
  s.entities.push_back(make_entity("hidden", "hidden@example.com", "Email", "SECRET"));

  domain::Entity shop = make_entity("shop", "Shop", "Website Account");
  shop.template_id = "website-account";
  shop.tags = {"captured"};
  shop.fields = {make_field("shop", "origin", "url", json::Value("https://shop.example.com")),
                 make_field("shop", "recovery hint", "text", json::Value("first pet: rex"), "SECRET"),
                 make_field("shop", "login", "text", json::Value("shopper"))};
  s.entities.push_back(std::move(shop));
  s.relations.push_back(make_relation("shop-link", "shop", "REGISTERED_WITH", "mail"));

  domain::Entity bank = make_entity("bank", "Private bank", "Website Account", "SECRET");
  bank.template_id = "website-account";
  bank.tags = {"money"};
  bank.updated_at = "2026-02-02T10:00:00+00:00";
  bank.fields = {make_field("bank", "origin", "url", json::Value("https://bank.example.com"), "SECRET"),
                 make_field("bank", "account number", "text", json::Value("4711-0815"), "SECRET"),
                 make_field("bank", "branch", "text", json::Value("north side"))};
  s.entities.push_back(std::move(bank));
  s.relations.push_back(make_relation("bank-link", "bank", "REGISTERED_WITH", "mail"));

  domain::Entity forum = make_entity("forum", "Forum", "Website Account");
  forum.fields = {make_field("forum", "origin", "url", json::Value("https://forum.example.com"), "SECRET")};
  s.entities.push_back(std::move(forum));
  s.relations.push_back(make_relation("forum-link", "forum", "REGISTERED_WITH", "mail", "SECRET"));
  s.relations.back().note = "met at the clinic";
  return s;
}

// Texts of the vault above that only SECRET records hold.
inline const std::vector<std::string>& secret_texts() {
  static const std::vector<std::string> texts = {"hidden@example.com", "first pet", "4711",  "north side",
                                                 "Private bank",       "money",     "clinic"};
  return texts;
}

struct ReuseCase {
  const char* why;
  std::string request;
  // The reply with "<revision>" for the vault's revision, which the reuse
  // leaves as it was.
  std::string reply;
};

inline const std::vector<ReuseCase>& secret_reuse_cases() {
  static const std::vector<ReuseCase> cases = {
      {"a stored account's SECRET field stays behind",
       R"({"action":"commit_capture","title":"Shop","url":"https://shop.example.com/cart","identity_id":"mail"})",
       R"({"data":{"entityId":"shop","snapshot":{"entities":[{"category":"Website Account",)"
       R"("createdAt":"2026-01-01T00:00:00+00:00","fields":[)"
       R"({"entityId":"shop","id":"shop-origin","key":"origin","privacy":"PRIVATE","searchable":true,)"
       R"("value":"https://shop.example.com","valueType":"url"},)"
       R"({"entityId":"shop","id":"shop-login","key":"login","privacy":"PRIVATE","searchable":true,)"
       R"("value":"shopper","valueType":"text"}],)"
       R"("id":"shop","name":"Shop","privacy":"PRIVATE","status":"ACTIVE","tags":["captured"],)"
       R"("templateId":"website-account","updatedAt":"2026-01-01T00:00:00+00:00"}],"events":[],)"
       R"("relations":[{"createdAt":"2026-01-31T08:05:09+00:00","id":"shop-link","note":null,)"
       R"("privacy":"PRIVATE","sourceId":"shop","targetId":"mail","type":"REGISTERED_WITH"}],)"
       R"("revision":<revision>}},"ok":true})"},
      {"a SECRET account is shown reduced, with its origin field alone",
       R"({"action":"commit_capture","title":"Bank","url":"https://bank.example.com/login?next=/","identity_id":"mail"})",
       R"({"data":{"entityId":"bank","snapshot":{"entities":[{"category":"Website Account",)"
       R"("createdAt":"2026-01-01T00:00:00+00:00","fields":[)"
       R"({"entityId":"bank","id":"bank-origin","key":"origin","privacy":"SECRET","searchable":true,)"
       R"("value":"https://bank.example.com","valueType":"url"}],)"
       R"("id":"bank","name":"bank.example.com","privacy":"SECRET","status":"ACTIVE","tags":[],)"
       R"("templateId":null,"updatedAt":"2026-02-02T10:00:00+00:00"}],"events":[],)"
       R"("relations":[{"createdAt":"2026-01-31T08:05:09+00:00","id":"bank-link","note":null,)"
       R"("privacy":"PRIVATE","sourceId":"bank","targetId":"mail","type":"REGISTERED_WITH"}],)"
       R"("revision":<revision>}},"ok":true})"},
      {"a SECRET link stays behind; the origin field goes whatever its privacy",
       R"({"action":"commit_capture","title":"Forum","url":"https://forum.example.com/","identity_id":"mail"})",
       R"({"data":{"entityId":"forum","snapshot":{"entities":[{"category":"Website Account",)"
       R"("createdAt":"2026-01-01T00:00:00+00:00","fields":[)"
       R"({"entityId":"forum","id":"forum-origin","key":"origin","privacy":"SECRET","searchable":true,)"
       R"("value":"https://forum.example.com","valueType":"url"}],)"
       R"("id":"forum","name":"Forum","privacy":"PRIVATE","status":"ACTIVE","tags":[],)"
       R"("templateId":null,"updatedAt":"2026-01-01T00:00:00+00:00"}],"events":[],)"
       R"("relations":[],"revision":<revision>}},"ok":true})"},
  };
  return cases;
}

// The prepare of the vault above: the SECRET e-mail address is not offered.
inline const std::string kSecretVaultPrepare =
    R"({"action":"prepare_capture","title":"Shop","url":"https://shop.example.com/cart"})";
inline const std::string kSecretVaultPrepared =
    R"({"data":{"identities":[{"category":"Email","id":"mail","name":"me@example.com"}],)"
    R"("page":{"favicon":null,"title":"Shop","url":"https://shop.example.com"}},"ok":true})";

// `reply` of a case with the revision filled in.
inline std::string with_revision(const std::string& reply, uint64_t revision) {
  std::string out = reply;
  const std::string mark = "<revision>";
  out.replace(out.find(mark), mark.size(), std::to_string(revision));
  return out;
}

}  // namespace tarnu::bridge::testing
