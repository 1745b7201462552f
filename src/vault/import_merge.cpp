#include "vault/import_merge.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ledger/ledger_merge.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/prefetch.hpp"
#include "vault/collections.hpp"
#include "vault/save_rules.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kImportEntityConflict = "导入 ID 与现有数据冲突；请先备份或导入空库";
constexpr const char* kImportRelationConflict = "导入关系 ID 冲突";
constexpr const char* kImportEventConflict = "导入事件 ID 冲突";
constexpr const char* kImportLedgerConflict = "导入财务 ID 冲突";
constexpr const char* kImportLedgerUnreadable = "导入财务结构无效";

// --- The graph ---------------------------------------------------------------------

// At full capacity an index by id is larger than the cache, so each walk
// over a list starts loading the slot of the id a few records ahead (see
// prefetch.hpp).
constexpr size_t kProbeAhead = 8;

// The held records of `merged` by id, with room made in `merged` for every
// imported record whose id it does not hold: the list grows at most once,
// and not at all when the import brings nothing new, so that the texts the
// index views (and any other view of the held records taken afterwards)
// stay in place while the imported records are appended.
template <class Record>
platform::FlatIdMap<size_t> index_with_room(std::vector<Record>& merged, const std::vector<Record>& imported) {
  platform::FlatIdMap<size_t> index;
  index.reserve(merged.size() + imported.size());
  const auto probe = [&index](const Record& record) { index.prefetch(record.id); };
  const auto add_held = [&] {
    size_t position = 0;
    platform::walk_probing_ahead<Record>(merged, kProbeAhead, probe, [&](const Record& record) {
      index.try_emplace(record.id, position++);
      return true;
    });
  };
  add_held();
  size_t fresh = 0;
  platform::walk_probing_ahead<Record>(imported, kProbeAhead, probe, [&](const Record& record) {
    fresh += index.contains(record.id) ? 0 : 1;
    return true;
  });
  if (merged.size() + fresh > merged.capacity()) {
    merged.reserve(merged.size() + fresh);
    index.clear();  // the held records have moved
    add_held();
  }
  return index;
}

// Appends each imported record whose id the merged list does not hold; a
// held id must carry an identical record (equal JSON values, built only for
// records whose ids match). `extra_skip` may drop a record with a new id.
// `index` is index_with_room of the two lists.
template <class Record, class ExtraSkip>
Result<void> append_graph_records(std::vector<Record>& merged, const std::vector<Record>& imported,
                                  platform::FlatIdMap<size_t>& index, const char* conflict, ExtraSkip extra_skip) {
  Result<void> result;
  platform::walk_probing_ahead<Record>(
      imported, kProbeAhead, [&index](const Record& record) { index.prefetch(record.id); },
      [&](const Record& record) {
        if (const size_t* at = index.find(record.id)) {
          // Equal records have equal values; only records that differ as
          // structs are compared by their values.
          const Record& held = merged[*at];
          if (!(held == record) && !(json::record_to_value(held) == json::record_to_value(record))) {
            result = fail(conflict);
            return false;
          }
          return true;
        }
        if (extra_skip(record)) return true;
        index.try_emplace(record.id, merged.size());
        merged.push_back(record);
        return true;
      });
  return result;
}

// The same for lists where every record with a new id is appended.
template <class Record>
Result<void> append_graph_records(std::vector<Record>& merged, const std::vector<Record>& imported,
                                  const char* conflict) {
  platform::FlatIdMap<size_t> index = index_with_room(merged, imported);
  return append_graph_records(merged, imported, index, conflict, [](const Record&) { return false; });
}

// The source, type and target of a relation, viewing its texts.
struct Link {
  std::string_view source, type, target;
  explicit Link(const domain::Relation& r) : source(r.source_id), type(r.type), target(r.target_id) {}
  friend bool operator==(const Link&, const Link&) = default;
};

struct LinkHash {
  uint64_t operator()(const Link& l) const {
    using platform::hash_text;
    using platform::hash_word;
    return hash_word(hash_text(l.source) ^ hash_word(hash_text(l.type) ^ hash_word(hash_text(l.target))));
  }
};

Result<void> merge_graph(Snapshot& merged, const Snapshot& imported) {
  if (auto r = append_graph_records(merged.entities, imported.entities, kImportEntityConflict); !r) return r;

  // A relation with a new id that repeats a held link is dropped silently.
  // The keys view the texts of the held and the imported relations; the
  // room made first keeps the held ones in place.
  platform::FlatIdMap<size_t> index = index_with_room(merged.relations, imported.relations);
  platform::FlatSet<Link, LinkHash> links;
  links.reserve(merged.relations.size() + imported.relations.size());
  platform::walk_probing_ahead<domain::Relation>(
      merged.relations, kProbeAhead, [&links](const domain::Relation& r) { links.prefetch(Link(r)); },
      [&links](const domain::Relation& r) {
        links.insert(Link(r));
        return true;
      });
  const auto repeats_link = [&](const domain::Relation& r) { return !links.insert(Link(r)); };
  if (auto r =
          append_graph_records(merged.relations, imported.relations, index, kImportRelationConflict, repeats_link);
      !r)
    return r;

  return append_graph_records(merged.events, imported.events, kImportEventConflict);
}

// --- The ledger --------------------------------------------------------------------

// The graph's collections are merged by merge_graph, each by its own rules;
// every other collection an import merges (as the vault's table of its
// collections says) is merged here, as the ledger, in the table's order.
template <class C>
constexpr bool kGraphCollection = std::is_same_v<typename C::record_type, domain::Entity> ||
                                  std::is_same_v<typename C::record_type, domain::Relation> ||
                                  std::is_same_v<typename C::record_type, domain::Event>;
template <class C>
constexpr bool kLedgerCollection = C::imported && !kGraphCollection<C>;

static_assert(all_collections([](const auto& c) {
                using C = std::remove_cvref_t<decltype(c)>;
                return !kGraphCollection<C> || C::imported;
              }),
              "merge_graph merges every collection of the graph");

// Calls `merge` with each ledger collection in turn until one answers a
// refusal, which is the answer.
template <class Merge>
Result<void> merge_each_ledger_collection(Merge&& merge) {
  Result<void> merged;
  all_collections([&](const auto& c) {
    if constexpr (kLedgerCollection<std::remove_cvref_t<decltype(c)>>) merged = merge(c);
    return merged.ok();
  });
  return merged;
}

static_assert(all_collections([](const auto& c) {
                return !kLedgerCollection<std::remove_cvref_t<decltype(c)>> || !value_key_of(c.member).empty();
              }),
              "every ledger collection has a key in the snapshot's JSON form");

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
    case Kind::Null: return;
    case Kind::Bool: out += v.as_bool() ? 't' : 'f'; return;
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

std::string record_key_code(const json::Value& record, MergeKey key) {
  std::string code;
  if (key == MergeKey::kId) {
    append_value_code(code, id_member(record));
  } else {
    const OpaqueRecordKey parts = opaque_record_key(record);
    append_value_code(code, parts.kind);
    append_value_code(code, parts.data_id);
  }
  return code;
}

json::Array take_array(json::Object& object, std::string_view name) {
  json::Value* member = object.find(name);
  if (member == nullptr || !member->is_array()) return {};
  return std::move(member->as_array());
}

const json::Array& array_or_empty(const json::Value& value, std::string_view name) {
  static const json::Array kEmpty;
  if (!value.is_object()) return kEmpty;
  const json::Value* member = value.as_object().find(name);
  return member != nullptr && member->is_array() ? member->as_array() : kEmpty;
}

// Appends the imported records whose key the list does not hold yet; a held
// key (the first record under it, imported ones appended earlier included)
// must carry an equal record.
//
// Text ids, the usual key, are looked up by the texts themselves; any other
// key by its value code. The list is given its full size up front, so the
// texts the table views never move.
class KeyIndex {
 public:
  KeyIndex(MergeKey key, size_t size) : key_(key) { by_text_.reserve(size); }

  // The position of the first record under the key of `record`, or none.
  std::optional<size_t> find(const json::Value& record) const {
    if (const json::Value* id = text_id(record)) {
      const size_t* at = by_text_.find(id->as_string());
      return at ? std::optional<size_t>(*at) : std::nullopt;
    }
    const size_t* at = by_code_.find(record_key_code(record, key_));
    return at ? std::optional<size_t>(*at) : std::nullopt;
  }

  void add(const json::Value& record, size_t position) {
    if (const json::Value* id = text_id(record)) {
      by_text_.try_emplace(id->as_string(), position);
    } else {
      by_code_.try_emplace(codes_.emplace_back(record_key_code(record, key_)), position);
    }
  }

 private:
  const json::Value* text_id(const json::Value& record) const {
    if (key_ != MergeKey::kId) return nullptr;
    const json::Value& id = id_member(record);
    return id.is_string() ? &id : nullptr;
  }

  MergeKey key_;
  platform::FlatIdMap<size_t> by_text_;
  std::deque<std::string> codes_;
  platform::FlatIdMap<size_t> by_code_;
};

Result<void> merge_collection(json::Array& list, const json::Array& imported, MergeKey key) {
  list.reserve(list.size() + imported.size());
  KeyIndex index(key, list.size() + imported.size());
  for (size_t i = 0; i < list.size(); ++i) index.add(list[i], i);  // the first under a key stays
  for (const json::Value& record : imported) {
    if (const std::optional<size_t> at = index.find(record)) {
      if (!(list[*at] == record)) return fail(kImportLedgerConflict);
      continue;
    }
    index.add(record, list.size());
    list.push_back(record);
  }
  return {};
}

// The fold keeps the stored copy of a booking: the current vault's own
// transactions, whose ids `stored` views.
Result<void> fold_transactions(std::vector<ledger::Transaction>& transactions,
                               const std::vector<std::string>& stored) {
  platform::FlatIdSet ids;
  ids.reserve(stored.size());
  for (const std::string& id : stored) ids.insert(id);
  return ledger::merge_transaction_lists(transactions, ids);
}

// One ledger collection of `imported` merged into the same of the current
// vault: typed records by their id, through append_graph_records (a record
// under a held id is skipped when equal, compared by its JSON value only
// when the structs differ, which gives the answer of comparing their JSON
// forms without writing every record out); finance and opaque records are
// JSON values already, merged by the collection's key.
template <class C>
Result<void> merge_ledger_collection(const C& c, Snapshot& target, const Snapshot& imported) {
  if constexpr (std::is_same_v<typename C::record_type, json::Value>) {
    return merge_collection(target.*c.member, imported.*c.member, C::key);
  } else {
    static_assert(C::key == MergeKey::kId, "typed records merge by their id");
    return append_graph_records(target.*c.member, imported.*c.member, kImportLedgerConflict);
  }
}

// Merges the ledger of `imported` into `target`, the current vault (its
// graph perhaps merged already), then folds the transactions. On a message
// `target` is dropped by the caller.
Result<void> merge_ledger_into(Snapshot& target, const Snapshot& imported) {
  std::vector<std::string> stored;
  stored.reserve(target.transactions.size());
  for (const ledger::Transaction& t : target.transactions) stored.push_back(t.id);
  if (Result<void> merged =
          merge_each_ledger_collection([&](const auto& c) { return merge_ledger_collection(c, target, imported); });
      !merged.ok()) {
    return merged;
  }
  return fold_transactions(target.transactions, stored);
}

}  // namespace

Result<Snapshot> merge_import_ledger_values(json::Value current, const json::Value& imported) {
  if (!current.is_object()) current = json::Value(json::Object());
  json::Object& object = current.as_object();
  size_t stored_transactions = 0;
  Result<void> lists = merge_each_ledger_collection([&](const auto& c) -> Result<void> {
    using C = std::remove_cvref_t<decltype(c)>;
    const std::string_view name = value_key_of(c.member);
    json::Array list = take_array(object, name);
    if (same_member(c.member, &Snapshot::transactions)) stored_transactions = list.size();
    if (auto r = merge_collection(list, array_or_empty(imported, name), C::key); !r) return r;
    object.insert(std::string(name), json::Value(std::move(list)));
    return {};
  });
  if (!lists.ok()) return lists.take_error();
  Result<Snapshot> merged = json::record_from_value<Snapshot>(std::move(current));
  if (!merged) return fail(kImportLedgerUnreadable);

  // The current vault's transactions lead the list, in their order: those
  // are the stored copies that the fold keeps.
  std::vector<std::string> stored;
  stored.reserve(stored_transactions);
  for (size_t i = 0; i < stored_transactions && i < merged->transactions.size(); ++i) {
    stored.push_back(merged->transactions[i].id);
  }
  if (auto r = fold_transactions(merged->transactions, stored); !r) return r.take_error();
  return merged;
}

Result<Snapshot> merge_import_ledger(Snapshot current, const Snapshot& imported) {
  if (auto r = merge_ledger_into(current, imported); !r) return r.take_error();
  return current;
}

Result<Snapshot> merge_import_snapshot(Snapshot current, const Snapshot& imported) {
  if (auto r = validate_snapshot(imported); !r) return r.take_error();
  if (auto r = merge_graph(current, imported); !r) return r.take_error();
  if (auto r = merge_ledger_into(current, imported); !r) return r.take_error();
  if (auto r = validate_snapshot(current); !r) return r.take_error();
  return current;
}

}  // namespace tarnu::vault
