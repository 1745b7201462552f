// The check of a ledger's allocation rules: each rule's id (in the one
// ledger id space), resource, effective period and project shares, and that
// no two rules of one resource are in effect on the same day.
//
// Part of validate_ledger, which hands over its ledger id set and entity
// index; the first failing rule in list order answers. Only `ledger_ids`
// changes (each accepted rule id is added). Any thread.
#pragma once

#include <vector>

#include "ledger/allocation.hpp"
#include "ledger/field_checks.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// Every rule in list order, each completely before the next. A share
// weight that is not finite is refused like any weight out of range, since
// it could not be written back as a number.
Result<void> check_allocation_rules(const std::vector<Allocation>& rules, platform::FlatIdSet& ledger_ids,
                                    const EntityCategoryIndex& entities);

}  // namespace tarnu::ledger
