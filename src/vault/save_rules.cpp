/*
 * Turns a proposed snapshot into the one to be stored, or answers the first refusal. prepare_save
 * works on its own `next`, so a refusal leaves `stored` untouched. Opaque records are matched
 * through a key of two references, which must not outlive the record they were taken from.
 */
#include "vault/save_rules.hpp"

#include <string_view>

#include "ledger/history_guard.hpp"
#include "platform/flat_id_set.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kStaleRevision = "数据已在插件或其他入口更新；请刷新后重试";
constexpr const char* kRelatedEntityGone = "实体仍有关系；需要明确确认解除关系后删除";

// The null is static so that the returned reference stays valid, and a lookup inside a missing
// member gives null again instead of failing.
const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  static const json::Value kNull;
  if (!value.is_object()) return kNull;
  const json::Value* found = value.as_object().find(key);
  return found == nullptr ? kNull : *found;
}

ledger::LedgerHistory history_of(const Snapshot& s) {
  return ledger::LedgerHistory{s.ledger_accounts, s.transactions, s.allocation_rules};
}

// Opaque records come from newer versions of the program and are few; a
// caller may add or replace them but never drop one.
void keep_stored_opaque_records(const Snapshot& stored, Snapshot& next) {
  for (const json::Value& record : stored.opaque_records) {
    bool held = false;
    // A match keeps the record in `next` even when its content differs, so a replacement wins over
    // the stored one.
    for (const json::Value& candidate : next.opaque_records) {
      if (same_opaque_record(record, candidate)) {
        held = true;
        break;
      }
    }
    if (!held) next.opaque_records.push_back(record);
  }
}

Result<void> check_unlink_consent(const Snapshot& stored, const Snapshot& next,
                                  const std::vector<std::string>& unlink_ids) {
  if (stored.entities.empty() || stored.relations.empty()) return {};
  platform::FlatIdSet kept, related, consented;
  kept.reserve(next.entities.size());
  for (const domain::Entity& entity : next.entities) kept.insert(entity.id);
  // Only stored relations count: if A links to B and `next` drops both A and the relation, A must
  // still be in `unlink_ids`. An entity without stored relations needs no consent.
  for (const domain::Relation& relation : stored.relations) {
    related.insert(relation.source_id);
    related.insert(relation.target_id);
  }
  for (const std::string& id : unlink_ids) consented.insert(id);
  for (const domain::Entity& entity : stored.entities) {
    if (kept.contains(entity.id) || !related.contains(entity.id)) continue;
    if (!consented.contains(entity.id)) return fail(kRelatedEntityGone);
  }
  return {};
}

}  // namespace

OpaqueRecordKey opaque_record_key(const json::Value& record) {
  return OpaqueRecordKey{member_or_null(record, "kind"), member_or_null(member_or_null(record, "data"), "id")};
}

bool same_opaque_record(const json::Value& a, const json::Value& b) {
  const OpaqueRecordKey x = opaque_record_key(a), y = opaque_record_key(b);
  return x.kind == y.kind && x.data_id == y.data_id;
}

Result<Snapshot> prepare_save(const Snapshot& stored, Snapshot next, const std::vector<std::string>& unlink_ids) {
  next.cloud_session = stored.cloud_session;
  if (auto r = ledger::check_ledger_history(history_of(stored), history_of(next)); !r) return fail(r.error());
  keep_stored_opaque_records(stored, next);
  // With 7 stored, a `next` at 7 is saved as 8; a second one also made from 7 is then refused
  // here.
  if (next.revision != stored.revision) return fail(kStaleRevision);
  if (auto r = check_unlink_consent(stored, next, unlink_ids); !r) return fail(r.error());
  next.revision = stored.revision + 1;
  return next;
}

}  // namespace tarnu::vault
