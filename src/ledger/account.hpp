// Account: one account of the finance ledger, and its one JSON form.
//
// Keys in order: "id", "name", "kind" (texts), "asset", "entityRef",
// "parentId" (optional texts), "archived" (optional true/false: none, false
// and true are three states), "privacy" (text, required, no default). Kind and
// privacy are any text here; the finance ledger rules judge them. Accounts
// travel in a snapshot's "ledgerAccounts", as vault records and inside an
// "account.add" action. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "ledger/ledger_key.hpp"

namespace tarnu::ledger {

struct Account {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> asset;
  std::optional<std::string> entity_ref;
  std::optional<std::string> parent_id;
  std::optional<bool> archived;
  std::string privacy;
  friend bool operator==(const Account&, const Account&) = default;
};

constexpr auto json_record_of(json::RecordTag<Account>) {
  using namespace json;
  return record<Account>(
      "Account", key<Text>("id", &Account::id), key<Text>("name", &Account::name), key<Text>("kind", &Account::kind),
      optional_key(key<OptionalText>("asset", &Account::asset)),
      optional_key(key<OptionalText>("entityRef", &Account::entity_ref)),
      optional_key(key<OptionalText>("parentId", &Account::parent_id)),
      optional_key(key<Nullable<Bool>>("archived", &Account::archived)), key<Text>("privacy", &Account::privacy));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Account);
