#include "ledger/allocation_rules.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "ledger/amounts.hpp"
#include "platform/flat_id_set.hpp"

namespace tarnu::ledger {
namespace {

constexpr const char* kBadPeriod = "分摊日期无效";
constexpr const char* kRepeatedProject = "重复分摊项目";
constexpr const char* kOverAllocated = "分摊总和超过 100%";
constexpr const char* kOverlap = "分摊生效期重叠";

constexpr uint64_t kWhole = 1000000;  // 100% in millionths

// An open period ends, for the overlap test, at a text that sorts after
// every date before the year 9999.
constexpr std::string_view kOpenEnd = "9999";

std::string_view period_end(const Allocation& rule) {
  return rule.effective_to ? std::string_view(*rule.effective_to) : kOpenEnd;
}

// Periods run from effectiveFrom included to their end excluded; all dates
// compare as texts, which is calendar order for YYYY-MM-DD.
bool periods_overlap(const Allocation& a, const Allocation& b) {
  return std::string_view(b.effective_from) < period_end(a) && std::string_view(a.effective_from) < period_end(b);
}

Result<void> check_shares(const Allocation& rule, const EntityCategoryIndex& entities) {
  platform::FlatIdSet projects;
  uint64_t total = 0;
  for (const Share& share : rule.shares) {
    if (auto r = check_ledger_references(entities, share.project_id, "Project"); !r) return r;
    if (!projects.insert(share.project_id)) return fail(kRepeatedProject);
    Result<uint64_t> weight = parse_share_weight(share.weight);
    if (!weight) return weight.take_error();
    total += *weight;  // each at most kWhole, so no list length overflows 64 bits
  }
  if (total > kWhole) return fail(kOverAllocated);
  return {};
}

using RulesByResource = platform::FlatIdMap<std::vector<const Allocation*>>;

// Every other rule (by id text) of the same resource, earlier or later in
// the list, whatever state its own fields are in.
bool overlaps_another(const Allocation& rule, const RulesByResource& by_resource) {
  for (const Allocation* other : *by_resource.find(rule.resource_id)) {
    if (other->id != rule.id && periods_overlap(rule, *other)) return true;
  }
  return false;
}

Result<void> check_rule(const Allocation& rule, platform::FlatIdSet& ledger_ids, const EntityCategoryIndex& entities,
                        const RulesByResource& by_resource) {
  if (auto r = check_ledger_record_id(ledger_ids, rule.id); !r) return r;
  if (auto r = check_ledger_references(entities, rule.resource_id, std::nullopt); !r) return r;
  if (auto r = check_ledger_date(rule.effective_from); !r) return r;
  if (rule.effective_to) {
    if (auto r = check_ledger_date(*rule.effective_to); !r) return r;
    if (!(rule.effective_from < *rule.effective_to)) return fail(kBadPeriod);
  }
  if (auto r = check_shares(rule, entities); !r) return r;
  if (overlaps_another(rule, by_resource)) return fail(kOverlap);
  return {};
}

}  // namespace

Result<void> check_allocation_rules(const std::vector<Allocation>& rules, platform::FlatIdSet& ledger_ids,
                                    const EntityCategoryIndex& entities) {
  // Only rules of one resource can overlap, so each rule is compared with
  // its resource's rules instead of the whole list.
  RulesByResource by_resource;
  by_resource.reserve(rules.size());
  for (const Allocation& rule : rules) by_resource.try_emplace(rule.resource_id).first->push_back(&rule);
  for (const Allocation& rule : rules) {
    if (auto r = check_rule(rule, ledger_ids, entities, by_resource); !r) return r;
  }
  return {};
}

}  // namespace tarnu::ledger
