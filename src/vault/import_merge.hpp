// The import of a plain vault file into the current vault: the imported
// graph and ledger are added, records present in both must be identical,
// and nothing else of the file (captures, proposals, settings, revision) is
// taken over. The merge never overwrites; any conflict refuses the whole
// import and the current vault stays as it was.
//
// Pure functions over values in memory; the import command holds the vault
// lock from its read until the merged vault is saved. Any thread.
#pragma once

#include "json/value.hpp"
#include "platform/result.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::vault {

// The merged vault, built from `current` (a caller that has no further use
// for its vault moves it in; one that keeps it passes a copy): imported entities,
// relations and events appended in their order (identical ones skipped, a
// relation repeating a held one's source, type and target dropped), then the
// ledger merged by merge_import_ledger; the imported vault is validated
// first and the result last. Answers the first refusal otherwise.
Result<Snapshot> merge_import_snapshot(Snapshot current, const Snapshot& imported);

// The ledger part of the import: accounts, transactions, allocation rules,
// finance and opaque records of `imported` added to those of `current` in
// their JSON form, a record of a held key skipped when identical and
// refused with "导入财务 ID 冲突" when not; then the result read back
// ("导入财务结构无效" when it does not read) and its transactions folded by
// idempotency key, a stored copy of a booking surviving. Everything else,
// the cloud session included, comes from `current`.
Result<Snapshot> merge_import_ledger(Snapshot current, const Snapshot& imported);

// merge_import_ledger on the two vaults' JSON values (json::record_to_value);
// the result holds no cloud session.
Result<Snapshot> merge_import_ledger_values(json::Value current, const json::Value& imported);

}  // namespace tarnu::vault
