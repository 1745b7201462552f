#include "ledger/opaque_records.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json/writer.hpp"
#include "ledger/field_checks.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/text_hash.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kMissingKind = "未知记录缺少类型";
constexpr const char* kMissingId = "未知记录缺少 ID";
constexpr const char* kInvalidOrRepeated = "未知记录无效或重复";

constexpr size_t kMaxOpaqueBytes = 1048576;

// The kinds the vault reads as typed records; an opaque record claiming one
// of them would shadow or be shadowed by a real record of that kind.
constexpr std::string_view kKnownKinds[] = {
    "Entity",       "Relation",      "Event",       "Capture",        "Proposal",      "AiConfig",
    "CloudSession", "LedgerAccount", "Transaction", "AllocationRule", "FinanceRecord",
};

bool is_known_kind(std::string_view kind) {
  return std::find(std::begin(kKnownKinds), std::end(kKnownKinds), kind) != std::end(kKnownKinds);
}

// The member's text when `value` is an object holding a JSON text there.
const std::string* text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = json::find_member(value, key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

using KindAndId = std::pair<std::string_view, std::string_view>;

struct KindAndIdHash {
  uint64_t operator()(const KindAndId& k) const {
    return platform::combine_hashes(platform::hash_text(k.first), platform::hash_text(k.second));
  }
};

// The size of the value's compact JSON, written into `buffer` (reused
// from record to record).
size_t compact_size(const json::Value& value, std::string& buffer) {
  buffer.clear();
  json::CompactWriter writer(buffer);
  writer.value(value);
  return buffer.size();
}

}  // namespace

Result<void> check_opaque_records(const std::vector<json::Value>& records) {
  platform::FlatSet<KindAndId, KindAndIdHash> seen;
  seen.reserve(records.size());
  std::string written;
  for (const json::Value& record : records) {
    const std::string* kind = text_member(record, "kind");
    if (kind == nullptr) return fail(kMissingKind);
    const json::Value* data = record.as_object().find("data");
    const std::string* id = data != nullptr ? text_member(*data, "id") : nullptr;
    if (id == nullptr) return fail(kMissingId);
    if (auto r = check_ledger_text(*id); !r) return r;
    if (is_known_kind(*kind) || !seen.insert(KindAndId(*kind, *id))) return fail(kInvalidOrRepeated);
    if (compact_size(record, written) > kMaxOpaqueBytes) return fail(kInvalidOrRepeated);
  }
  return {};
}

}  // namespace tarnu::ledger
