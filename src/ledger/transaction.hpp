// Transaction: one booked entry of the double-entry ledger, and its one JSON
// form.
//
// Required: "id", "occurredAt", "kind", "legs" (a list of Leg, any length),
// "source" (a Source, {} when empty), "idempotencyKey", "createdAt",
// "privacy". Optional, left out when none: "precision", "payee", "note",
// "refs" (none, an empty Refs written {}, or one with parts), "reversalOf".
// The readers check form only; kinds, balances and leg counts are the finance
// ledger rules' concern. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "ledger/leg.hpp"
#include "ledger/ledger_key.hpp"
#include "ledger/refs.hpp"

namespace tarnu::ledger {

struct Transaction {
  std::string id;
  std::string occurred_at;
  std::optional<std::string> precision;
  std::string kind;
  std::vector<Leg> legs;
  std::optional<std::string> payee;
  std::optional<std::string> note;
  std::optional<Refs> refs;
  Source source;
  std::string idempotency_key;
  std::optional<std::string> reversal_of;
  std::string created_at;
  std::string privacy;
  friend bool operator==(const Transaction&, const Transaction&) = default;
};

constexpr auto json_record_of(json::RecordTag<Transaction>) {
  using namespace json;
  return record<Transaction>(
      "Transaction", key<Text>("id", &Transaction::id), key<Text>("occurredAt", &Transaction::occurred_at),
      optional_key(key<OptionalText>("precision", &Transaction::precision)), key<Text>("kind", &Transaction::kind),
      key<ListOf<RecordOf<Leg>>>("legs", &Transaction::legs),
      optional_key(key<OptionalText>("payee", &Transaction::payee)),
      optional_key(key<OptionalText>("note", &Transaction::note)),
      optional_key(key<Nullable<RecordOf<Refs>>>("refs", &Transaction::refs)),
      key<RecordOf<Source>>("source", &Transaction::source),
      key<Text>("idempotencyKey", &Transaction::idempotency_key),
      optional_key(key<OptionalText>("reversalOf", &Transaction::reversal_of)),
      key<Text>("createdAt", &Transaction::created_at), key<Text>("privacy", &Transaction::privacy));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Transaction);
