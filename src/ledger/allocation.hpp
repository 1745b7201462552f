// Allocation: one allocation rule of the finance ledger (a resource, the
// period the rule applies in, and the projects sharing it), and its one JSON
// form {id, resourceId, effectiveFrom, effectiveTo, shares}.
//
// "effectiveTo" is an optional text left out when none; "shares" is a list of
// Share, required, written also when empty. No test of ids, dates or weights
// here: the finance ledger rules validate them. Rules travel as vault records
// and in a snapshot's "allocationRules". Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "ledger/ledger_key.hpp"
#include "ledger/share.hpp"

namespace tarnu::ledger {

struct Allocation {
  std::string id;
  std::string resource_id;
  std::string effective_from;
  std::optional<std::string> effective_to;
  std::vector<Share> shares;
  friend bool operator==(const Allocation&, const Allocation&) = default;
};

constexpr auto json_record_of(json::RecordTag<Allocation>) {
  using namespace json;
  return record<Allocation>("Allocation", key<Text>("id", &Allocation::id),
                            key<Text>("resourceId", &Allocation::resource_id),
                            key<Text>("effectiveFrom", &Allocation::effective_from),
                            optional_key(key<OptionalText>("effectiveTo", &Allocation::effective_to)),
                            key<ListOf<RecordOf<Share>>>("shares", &Allocation::shares));
}

}  // namespace tarnu::ledger

TARNU_JSON_EXTERN_RECORD(tarnu::ledger::Allocation);
