// Leg: one booking line of a transaction (account, money, and optionally the
// project and resource it is booked for), and its one JSON form.
//
// Keys: "accountId" (text), "money" (a Money in either form), "projectId" and
// "resourceId" (optional texts, left out when none). Legs are read and
// written only as the elements of a transaction's "legs". Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "ledger/ledger_key.hpp"
#include "ledger/money.hpp"

namespace tarnu::ledger {

struct Leg {
  std::string account_id;
  Money money;
  std::optional<std::string> project_id;  // none apart from the empty text
  std::optional<std::string> resource_id;
  friend bool operator==(const Leg&, const Leg&) = default;
};

constexpr auto json_record_of(json::RecordTag<Leg>) {
  using namespace json;
  return record<Leg>("Leg", key<Text>("accountId", &Leg::account_id), key<RecordOf<Money>>("money", &Leg::money),
                     optional_key(key<OptionalText>("projectId", &Leg::project_id)),
                     optional_key(key<OptionalText>("resourceId", &Leg::resource_id)));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Leg);
