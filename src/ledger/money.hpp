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
  return record<Money>("Money", key<Text>("amount", &Money::amount), key<Text>("asset", &Money::asset));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Money);
