// Money: an amount with its asset, and its one JSON form {amount, asset}
// (or the array [amount, asset]), both keys required JSON strings.
//
// The amount stays the signed decimal text it was given ("12.50", "-3"):
// the finance ledger rules parse it into integer minor units against the
// asset's precision after reading, so no digit is lost or rounded here and
// an amount of any length passes through unchanged. A JSON number as amount
// is refused. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace tarnu::ledger {

struct Money {
  std::string amount;
  std::string asset;
  friend bool operator==(const Money&, const Money&) = default;
};

constexpr auto json_record_of(json::RecordTag<Money>) {
  using namespace json;
  return record<Money>("Money",
      key<Text>("amount", &Money::amount),
      key<Text>("asset", &Money::asset));
}

Result<Money> read_money_json(json::Reader& reader);       // UTF-8 bytes
Result<Money> read_money_json_text(json::Reader& reader);  // text
Result<Money> money_from_value(json::Value&& value);
Result<Money> money_from_value_ref(const json::Value& value);
Result<Money> money_from_object(json::Object&& object);
Result<Money> money_from_object_ref(const json::Object& object);
Result<Money> money_from_content(json::Content&& content);
Result<size_t> identify_money_key(std::string_view key);

void write_money_json(json::CompactWriter& writer, const Money& money);
void write_money_json_pretty(json::PrettyWriter& writer, const Money& money);
json::Value money_to_value(const Money& money);

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Money);
