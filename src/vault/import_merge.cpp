#include "vault/import_merge.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger_merge.hpp"
#include "platform/flat_id_set.hpp"
#include "vault/save_rules.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kEntityConflict = "导入 ID 与现有数据冲突；请先备份或导入空库";
constexpr const char* kRelationConflict = "导入关系 ID 冲突";
constexpr const char* kEventConflict = "导入事件 ID 冲突";
constexpr const char* kLedgerConflict = "导入财务 ID 冲突";
constexpr const char* kLedgerUnreadable = "导入财务结构无效";

// --- The graph ---------------------------------------------------------------------

// Appends each imported record whose id the merged list does not hold; a
// held id must carry an identical record (equal JSON values, built only for
// records whose ids match). `extra_skip` may drop a record with a new id.
// The index views the ids of `held` and `imported`, which stay unchanged
// while `merged` grows.
template <class Record, class ToValue, class ExtraSkip>
Result<void> append_graph_records(std::vector<Record>& merged, const std::vector<Record>& held,
                                  const std::vector<Record>& imported, ToValue to_value, const char* conflict,
                                  ExtraSkip extra_skip) {
  platform::FlatIdMap<size_t> index;
  index.reserve(held.size() + imported.size());
  for (size_t i = 0; i < held.size(); ++i) index.try_emplace(held[i].id, i);
  for (const Record& record : imported) {
    if (const size_t* at = index.find(record.id)) {
      if (!(to_value(merged[*at]) == to_value(record))) return fail(conflict);
      continue;
    }
    if (extra_skip(record)) continue;
    index.try_emplace(record.id, merged.size());
    merged.push_back(record);
  }
  return {};
}

// The source, type and target of a relation as one text (each part with
// its length, so no two triples share a text).
std::string link_code(const domain::Relation& r) {
  std::string code;
  code.reserve(r.source_id.size() + r.type.size() + r.target_id.size() + 24);
  for (const std::string* part : {&r.source_id, &r.type, &r.target_id}) {
    code += std::to_string(part->size());
    code += ':';
    code += *part;
  }
  return code;
}

Result<void> merge_graph(Snapshot& merged, const Snapshot& current, const Snapshot& imported) {
  const auto never = [](const auto&) { return false; };
  if (auto r = append_graph_records(merged.entities, current.entities, imported.entities, domain::entity_to_value,
                                    kEntityConflict, never);
      !r)
    return r;

  // A relation with a new id that repeats a held link is dropped silently.
  std::deque<std::string> codes;
  platform::FlatIdSet links;
  links.reserve(current.relations.size() + imported.relations.size());
  for (const domain::Relation& r : current.relations) links.insert(codes.emplace_back(link_code(r)));
  const auto repeats_link = [&](const domain::Relation& r) {
    std::string code = link_code(r);
    if (links.contains(code)) return true;
    links.insert(codes.emplace_back(std::move(code)));
    return false;
  };
  if (auto r = append_graph_records(merged.relations, current.relations, imported.relations,
                                    domain::relation_to_value, kRelationConflict, repeats_link);
      !r)
    return r;

  return append_graph_records(merged.events, current.events, imported.events, domain::event_to_value,
                              kEventConflict, never);
}

// --- The ledger --------------------------------------------------------------------

enum class KeyOf { kId, kKindAndDataId };

struct Collection {
  const char* name;
  KeyOf key;
  bool transactions;
};

constexpr Collection kLedgerCollections[] = {
    {"ledgerAccounts", KeyOf::kId, false}, {"transactions", KeyOf::kId, true},
    {"allocationRules", KeyOf::kId, false}, {"financeRecords", KeyOf::kId, false},
    {"opaqueRecords", KeyOf::kKindAndDataId, false},
};

const json::Value& null_value() {
  static const json::Value kNull;
  return kNull;
}

const json::Value& id_member(const json::Value& record) {
  if (!record.is_object()) return null_value();
  const json::Value* id = record.as_object().find("id");
  return id == nullptr ? null_value() : *id;
}

void append_raw(std::string& out, const void* bytes, size_t size) {
  out.append(static_cast<const char*>(bytes), size);
}

// A text that two JSON values share exactly when they are equal as values:
// the kind first, so 1 and 1.0 differ, then the content with every length
// written out. Parsed values hold no NaN, so doubles compare as their bits
// once -0.0 is folded into 0.0.
void append_value_code(std::string& out, const json::Value& v) {
  using Kind = json::Value::Kind;
  out += static_cast<char>('0' + static_cast<int>(v.kind()));
  switch (v.kind()) {
    case Kind::Null:
      return;
    case Kind::Bool:
      out += v.as_bool() ? 't' : 'f';
      return;
    case Kind::U64: {
      const uint64_t n = v.as_u64();
      append_raw(out, &n, sizeof n);
      return;
    }
    case Kind::I64: {
      const int64_t n = v.as_i64();
      append_raw(out, &n, sizeof n);
      return;
    }
    case Kind::F64: {
      const double x = v.as_f64() == 0.0 ? 0.0 : v.as_f64();
      append_raw(out, &x, sizeof x);
      return;
    }
    case Kind::String: {
      const uint64_t size = v.as_string().size();
      append_raw(out, &size, sizeof size);
      out += v.as_string();
      return;
    }
    case Kind::Array: {
      const uint64_t size = v.as_array().size();
      append_raw(out, &size, sizeof size);
      for (const json::Value& element : v.as_array()) append_value_code(out, element);
      return;
    }
    case Kind::Object: {
      const uint64_t size = v.as_object().size();
      append_raw(out, &size, sizeof size);
      for (const json::Member& member : v.as_object()) {
        const uint64_t key_size = member.key.size();
        append_raw(out, &key_size, sizeof key_size);
        out += member.key;
        append_value_code(out, member.value);
      }
      return;
    }
  }
}

std::string record_key_code(const json::Value& record, KeyOf key) {
  std::string code;
  if (key == KeyOf::kId) {
    append_value_code(code, id_member(record));
  } else {
    const OpaqueRecordKey parts = opaque_record_key(record);
    append_value_code(code, parts.kind);
    append_value_code(code, parts.data_id);
  }
  return code;
}

json::Array take_array(json::Object& object, const char* name) {
  json::Value* member = object.find(name);
  if (member == nullptr || !member->is_array()) return {};
  return std::move(member->as_array());
}

const json::Array& array_or_empty(const json::Value& value, const char* name) {
  static const json::Array kEmpty;
  if (!value.is_object()) return kEmpty;
  const json::Value* member = value.as_object().find(name);
  return member != nullptr && member->is_array() ? member->as_array() : kEmpty;
}

// Appends the imported records whose key the list does not hold yet; a held
// key (the first record under it, imported ones appended earlier included)
// must carry an equal record.
Result<void> merge_collection(json::Array& list, const json::Array& imported, KeyOf key) {
  std::deque<std::string> codes;
  platform::FlatIdMap<size_t> first_by_key;
  first_by_key.reserve(list.size() + imported.size());
  for (size_t i = 0; i < list.size(); ++i) first_by_key.try_emplace(codes.emplace_back(record_key_code(list[i], key)), i);
  for (const json::Value& record : imported) {
    std::string code = record_key_code(record, key);
    if (const size_t* at = first_by_key.find(code)) {
      if (!(list[*at] == record)) return fail(kLedgerConflict);
      continue;
    }
    first_by_key.try_emplace(codes.emplace_back(std::move(code)), list.size());
    list.push_back(record);
  }
  return {};
}

}  // namespace

Result<Snapshot> merge_import_ledger_values(json::Value current, const json::Value& imported) {
  if (!current.is_object()) current = json::Value(json::Object());
  json::Object& object = current.as_object();
  size_t stored_transactions = 0;
  for (const Collection& c : kLedgerCollections) {
    json::Array list = take_array(object, c.name);
    if (c.transactions) stored_transactions = list.size();
    if (auto r = merge_collection(list, array_or_empty(imported, c.name), c.key); !r) return r.take_error();
    object.insert(c.name, json::Value(std::move(list)));
  }
  Result<Snapshot> merged = snapshot_from_value(std::move(current));
  if (!merged) return fail(kLedgerUnreadable);

  // The current vault's transactions lead the list, in their order: those
  // are the stored copies that the fold keeps.
  std::vector<std::string> stored_ids;
  stored_ids.reserve(stored_transactions);
  for (size_t i = 0; i < stored_transactions && i < merged->transactions.size(); ++i) {
    stored_ids.push_back(merged->transactions[i].id);
  }
  platform::FlatIdSet stored;
  stored.reserve(stored_ids.size());
  for (const std::string& id : stored_ids) stored.insert(id);
  if (auto r = ledger::merge_transaction_lists(merged->transactions, stored); !r) return r.take_error();
  return merged;
}

Result<Snapshot> merge_import_ledger(const Snapshot& current, const Snapshot& imported) {
  Result<Snapshot> merged = merge_import_ledger_values(snapshot_to_value(current), snapshot_to_value(imported));
  if (!merged) return merged;
  merged->cloud_session = current.cloud_session;
  return merged;
}

Result<Snapshot> merge_import_snapshot(const Snapshot& current, const Snapshot& imported) {
  if (auto r = validate_snapshot(imported); !r) return r.take_error();
  Snapshot merged = current;
  if (auto r = merge_graph(merged, current, imported); !r) return r.take_error();
  Result<Snapshot> result = merge_import_ledger(merged, imported);
  if (!result) return result;
  if (auto r = validate_snapshot(*result); !r) return r.take_error();
  return result;
}

}  // namespace tarnu::vault
