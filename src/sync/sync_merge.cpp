#include "sync/sync_merge.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <type_traits>

#include "ledger/ledger_merge.hpp"
#include "sync/sync_snapshot.hpp"
#include "vault/collections.hpp"
#include "vault/validation.hpp"

namespace tarnu::sync {
namespace {

constexpr const char* kBadStructure = "合并结构无效";
constexpr const char* kUnionConflict = "不可变流水或未知记录发生冲突，已保留两端数据";
constexpr size_t kLabelScalars = 80;

// How the merge takes a list: three-way, record by record, or as a union
// that never changes or deletes a record (the journal's transactions, and
// the records kept as read, whose kinds this build does not know).
enum class Rule { ThreeWay, Union };

// One list of the vault's table of collections as the merge takes it.
struct Collection {
  std::string_view name;  // its key in the snapshot's JSON form
  vault::MergeKey key = vault::MergeKey::kId;
  Rule rule = Rule::ThreeWay;
};

template <class C>
constexpr Collection merged_collection(const C& c) {
  const bool journal = vault::same_member(c.member, &vault::Snapshot::transactions);
  const bool union_rule = journal || c.key == vault::MergeKey::kKindAndDataId;
  return {vault::value_key_of(c.member), c.key, union_rule ? Rule::Union : Rule::ThreeWay};
}

constexpr size_t count_lists() {
  size_t lists = 0;
  vault::for_each_collection([&](const auto& c) { lists += std::remove_cvref_t<decltype(c)>::once ? 0 : 1; });
  return lists;
}

// Every list of the vault's table, in its order: a collection added to the
// vault is merged without a word here. The records held at most once (the
// settings, the cloud session) are not synced.
constexpr std::array<Collection, count_lists()> merged_collections() {
  std::array<Collection, count_lists()> out{};
  size_t at = 0;
  vault::for_each_collection([&](const auto& c) {
    if constexpr (!std::remove_cvref_t<decltype(c)>::once) out[at++] = merged_collection(c);
  });
  return out;
}
constexpr auto kMerged = merged_collections();

// The merge key of the list named `collection`; an unknown name is keyed
// by id.
vault::MergeKey key_of(std::string_view collection) {
  for (const Collection& c : kMerged) {
    if (c.name == collection) return c.key;
  }
  return vault::MergeKey::kId;
}

const std::string* text_member(const json::Value& record, std::string_view key) {
  const json::Value* member = json::find_member(record, key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// A record's key by the merge key of its collection.
Result<std::string> record_key(vault::MergeKey by, const json::Value& record) {
  if (by == vault::MergeKey::kKindAndDataId) {
    const std::string* kind = text_member(record, "kind");
    const json::Value* data = json::find_member(record, "data");
    const std::string* id = data != nullptr ? text_member(*data, "id") : nullptr;
    if (kind == nullptr || id == nullptr) return fail(kBadStructure);
    return *kind + ":" + *id;
  }
  const std::string* id = text_member(record, "id");
  if (id == nullptr) return fail(kBadStructure);
  return *id;
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t seen = 0; end < text.size(); ++end) {
    const auto byte = static_cast<unsigned char>(text[end]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    if (seen == count) break;
    ++seen;
  }
  return text.substr(0, end);
}

std::string conflict_label(const std::string& key, const json::Value* local, const json::Value* remote) {
  const json::Value& record = local != nullptr ? *local : *remote;
  const std::string* label = text_member(record, "name");
  if (label == nullptr) label = text_member(record, "rawText");
  return first_scalars(label != nullptr ? *label : key, kLabelScalars);
}

// One key of a collection: its record in each snapshot, when present.
struct Versions {
  json::Value* base = nullptr;
  json::Value* local = nullptr;
  json::Value* remote = nullptr;
};

// The keys of the three indexes in ascending order, each once.
template <class Visit>
Result<void> walk_keys(KeyedRecords& b, KeyedRecords& l, KeyedRecords& r, Visit&& visit) {
  size_t ib = 0, il = 0, ir = 0;
  while (ib < b.size() || il < l.size() || ir < r.size()) {
    const std::string* smallest = nullptr;
    for (auto [list, at] : {std::pair{&b, ib}, std::pair{&l, il}, std::pair{&r, ir}}) {
      if (at < list->size() && (smallest == nullptr || (*list)[at].first < *smallest)) smallest = &(*list)[at].first;
    }
    const std::string key = *smallest;
    Versions v;
    if (ib < b.size() && b[ib].first == key) v.base = &b[ib++].second;
    if (il < l.size() && l[il].first == key) v.local = &l[il++].second;
    if (ir < r.size() && r[ir].first == key) v.remote = &r[ir++].second;
    if (Result<void> step = visit(key, v); !step.ok()) return step;
  }
  return {};
}

// The three-way table, its tests in the order L = R, L = B, R = B. Answers
// the chosen version (null pointer: no record) and whether it was a
// conflict.
std::pair<json::Value*, bool> three_way(const Versions& v, bool take_remote) {
  auto conflict = [&] { return std::pair{take_remote ? v.remote : v.local, true}; };
  if (v.local == nullptr && v.remote == nullptr) return {nullptr, false};
  if (v.base == nullptr) {
    if (v.local == nullptr) return {v.remote, false};
    if (v.remote == nullptr) return {v.local, false};
    return *v.local == *v.remote ? std::pair{v.local, false} : conflict();
  }
  if (v.local != nullptr && v.remote != nullptr) {
    if (*v.local == *v.remote) return {v.local, false};
    if (*v.local == *v.base) return {v.remote, false};
    if (*v.remote == *v.base) return {v.local, false};
    return conflict();
  }
  if (v.local != nullptr) return *v.local == *v.base ? std::pair<json::Value*, bool>{nullptr, false} : conflict();
  return *v.remote == *v.base ? std::pair<json::Value*, bool>{nullptr, false} : conflict();
}

// Where the fold will send a reversal: for each transaction id of the
// union, the smallest id that shares its idempotency key. Two devices that
// folded the same copies apart then still agree on a reversal that one of
// them re-pointed.
class FoldSurvivors {
 public:
  void add(const json::Value& transaction) {
    const std::string* id = text_member(transaction, "id");
    const std::string* key = text_member(transaction, "idempotencyKey");
    if (id == nullptr || key == nullptr) return;
    key_of_.try_emplace(*id, *key);
    auto [smallest, added] = smallest_of_.try_emplace(*key, *id);
    if (!added && *id < smallest->second) smallest->second = *id;
  }
  // The transaction with its reversalOf read through the survivors.
  json::Value folded(const json::Value& transaction) const {
    json::Value copy = transaction;
    const std::string* target = text_member(copy, "reversalOf");
    if (target == nullptr) return copy;
    auto key = key_of_.find(*target);
    if (key == key_of_.end()) return copy;
    copy.as_object().insert("reversalOf", json::Value(smallest_of_.at(key->second)));
    return copy;
  }

 private:
  std::map<std::string, std::string> key_of_;
  std::map<std::string, std::string> smallest_of_;
};

// The union rule's one test, made before anything is moved: local and
// remote agree wherever both hold a key (transactions with their
// reversals read through the fold's survivors, built only when a pair
// differs).
Result<void> check_union(std::string_view collection, KeyedRecords& b, KeyedRecords& l, KeyedRecords& r) {
  std::optional<FoldSurvivors> survivors;
  return walk_keys(b, l, r, [&](const std::string&, const Versions& v) -> Result<void> {
    if (v.local == nullptr || v.remote == nullptr || *v.local == *v.remote) return {};
    if (collection != "transactions") return fail(kUnionConflict);
    if (!survivors) {
      survivors.emplace();
      for (const KeyedRecords* side : {&b, &l, &r}) {
        for (const auto& keyed : *side) survivors->add(keyed.second);
      }
    }
    if (survivors->folded(*v.local) != survivors->folded(*v.remote)) return fail(kUnionConflict);
    return {};
  });
}

Result<json::Value> snapshot_value(vault::Snapshot snapshot, const char* failure) {
  json::Value value = json::record_to_value(normalise_sync_snapshot(std::move(snapshot)));
  if (!value.is_object()) return fail(failure);
  return value;
}

}  // namespace

Result<std::string> sync_record_key(std::string_view collection, const json::Value& record) {
  return record_key(key_of(collection), record);
}

Result<KeyedRecords> index_collection_by_id(std::string_view collection, json::Value& snapshot) {
  KeyedRecords keyed;
  if (!snapshot.is_object()) return keyed;
  json::Value* list = snapshot.as_object().find(collection);
  if (list == nullptr || !list->is_array()) return keyed;
  json::Array& records = list->as_array();
  keyed.reserve(records.size());
  const vault::MergeKey by = key_of(collection);
  for (json::Value& record : records) {
    Result<std::string> key = record_key(by, record);
    if (!key.ok()) return key.take_error();
    keyed.emplace_back(std::move(*key), std::move(record));
  }
  records.clear();
  // Stable, so among records of one key the last in array order is the
  // last of its run.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first) continue;
    if (kept != i) keyed[kept] = std::move(keyed[i]);
    ++kept;
  }
  keyed.resize(kept);
  return keyed;
}

Result<MergeOutcome> merge_sync_snapshots(vault::Snapshot base, vault::Snapshot local, vault::Snapshot remote,
                                          const std::optional<std::string>& strategy) {
  Result<json::Value> b = snapshot_value(std::move(base), "同步基线编码失败");
  if (!b.ok()) return b.take_error();
  Result<json::Value> l = snapshot_value(std::move(local), "本机同步编码失败");
  if (!l.ok()) return l.take_error();
  Result<json::Value> r = snapshot_value(std::move(remote), "远端同步编码失败");
  if (!r.ok()) return r.take_error();
  const bool take_remote = strategy && *strategy == "remote";

  json::Object merged;
  merged.insert("revision", json::Value(uint64_t{0}));
  std::vector<std::string> conflicts;
  for (const Collection& collection : kMerged) {
    Result<KeyedRecords> kb = index_collection_by_id(collection.name, *b);
    if (!kb.ok()) return kb.take_error();
    Result<KeyedRecords> kl = index_collection_by_id(collection.name, *l);
    if (!kl.ok()) return kl.take_error();
    Result<KeyedRecords> kr = index_collection_by_id(collection.name, *r);
    if (!kr.ok()) return kr.take_error();
    if (collection.rule == Rule::Union) {
      if (Result<void> agreed = check_union(collection.name, *kb, *kl, *kr); !agreed.ok())
        return agreed.take_error();
    }
    json::Array out;
    Result<void> walked = walk_keys(*kb, *kl, *kr, [&](const std::string& key, const Versions& v) -> Result<void> {
      if (collection.rule == Rule::Union) {
        json::Value* chosen = v.local != nullptr ? v.local : v.remote != nullptr ? v.remote : v.base;
        out.push_back(std::move(*chosen));
        return {};
      }
      auto [chosen, conflict] = three_way(v, take_remote);
      if (conflict) conflicts.push_back(conflict_label(key, v.local, v.remote));
      if (chosen != nullptr) out.push_back(std::move(*chosen));
      return {};
    });
    if (!walked.ok()) return walked.take_error();
    merged.insert(std::string(collection.name), json::Value(std::move(out)));
  }

  Result<vault::Snapshot> snapshot = json::record_from_value<vault::Snapshot>(json::Value(std::move(merged)));
  if (!snapshot.ok()) return fail(kBadStructure);
  if (Result<void> folded = ledger::merge_transaction_lists(snapshot->transactions); !folded.ok()) {
    return folded.take_error();
  }
  if (Result<void> valid = vault::validate_snapshot(*snapshot); !valid.ok()) {
    return fail("合并需要先处理关联冲突：" + valid.error() + "。两端数据均未修改");
  }
  return MergeOutcome{std::move(*snapshot), std::move(conflicts)};
}

}  // namespace tarnu::sync
