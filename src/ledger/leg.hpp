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
  return record<Leg>("Leg",
      key<Text>("accountId", &Leg::account_id),
      key<RecordOf<Money>>("money", &Leg::money),
      optional_key(key<OptionalText>("projectId", &Leg::project_id)),
      optional_key(key<OptionalText>("resourceId", &Leg::resource_id)));
}

Result<Leg> read_leg_json(json::Reader& reader);
Result<Leg> read_leg_json_text(json::Reader& reader);
Result<Leg> leg_from_value(json::Value&& value);
Result<Leg> leg_from_value_ref(const json::Value& value);
Result<Leg> leg_from_object(json::Object&& object);
Result<Leg> leg_from_object_ref(const json::Object& object);
Result<Leg> leg_from_content(json::Content&& content);
Result<size_t> identify_leg_key(std::string_view key);

void write_leg_json(json::CompactWriter& writer, const Leg& leg);
void write_leg_json_pretty(json::PrettyWriter& writer, const Leg& leg);
json::Value leg_to_value(const Leg& leg);

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Leg);
