// Refs and Source: the two small records a transaction carries besides its
// legs, and their one JSON form each.
//
// Refs links a transaction to an order and a subscription ("orderId",
// "subscriptionId"); Source says where it came from ("captureId", "import").
// Every key of both is an optional text, so neither has a missing-key or a
// short-array refusal: an empty object or array is the empty record, written
// back as {}. A transaction's "refs" may be null (none); its "source" may not.
// Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "ledger/ledger_key.hpp"

namespace tarnu::ledger {

struct Refs {
  std::optional<std::string> order_id;
  std::optional<std::string> subscription_id;
  friend bool operator==(const Refs&, const Refs&) = default;
};

struct Source {
  std::optional<std::string> capture_id;
  std::optional<std::string> import;  // a text, not a flag
  friend bool operator==(const Source&, const Source&) = default;
};

constexpr auto json_record_of(json::RecordTag<Refs>) {
  using namespace json;
  return record<Refs>("Refs", optional_key(key<OptionalText>("orderId", &Refs::order_id)),
                      optional_key(key<OptionalText>("subscriptionId", &Refs::subscription_id)));
}

constexpr auto json_record_of(json::RecordTag<Source>) {
  using namespace json;
  return record<Source>("Source", optional_key(key<OptionalText>("captureId", &Source::capture_id)),
                        optional_key(key<OptionalText>("import", &Source::import)));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Refs);
TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Source);
