// The check of a vault's opaque records: stored objects of a kind this
// build does not know, kept unchanged. Each must name its kind and its
// data's id, must not claim one of the known kinds, must not repeat the
// kind and id of an earlier opaque record and must stay at most 1 MiB as
// compact JSON.
//
// Part of validate_ledger. Opaque ids are a space of their own: they may
// equal the id of any ledger record. Pure; any thread.
#pragma once

#include <vector>

#include "json/value.hpp"
#include "platform/result.hpp"

namespace tarnu::ledger {

// Every record in list order; the first failing one answers.
Result<void> check_opaque_records(const std::vector<json::Value>& records);

}  // namespace tarnu::ledger
