#include "vault/deletions.hpp"

#include <optional>

#include "domain/checks.hpp"
#include "domain/consent.hpp"
#include "platform/flat_id_set.hpp"
#include "vault/application.hpp"

namespace tarnu::vault {

using domain::Entity;
using domain::Event;
using domain::Relation;

namespace {

constexpr std::string_view kEntityMissing = "待删除记忆不存在或不可访问";
constexpr std::string_view kNoConsent = "停用不等于删除；请明确说出要删除的记忆名称";
constexpr std::string_view kNoVersion = "删除缺少版本信息，请重新解析";
constexpr std::string_view kStale = "待删除记忆已变化，请重新解析";
constexpr std::string_view kRepeatedEntity = "重复删除，或同一记忆同时修改和删除";
constexpr std::string_view kSecretField = "这项记忆含秘密字段，请手动处理，或选择停用保留";
constexpr std::string_view kNoRemovalIntent = "解除关联或移除提醒需要原文依据";
constexpr std::string_view kRelationMissing = "待删除关联不存在或不可访问";
constexpr std::string_view kRelationEndsUnnamed = "解除关联的对象不明确，请补充两端名称";
constexpr std::string_view kRelationConflict = "重复或互相冲突的关联操作";
constexpr std::string_view kEventMissing = "待删除事件不存在或不可访问";
constexpr std::string_view kEventOwnerUnnamed = "待删除提醒的对象不明确，请补充名称";
constexpr std::string_view kEventConflict = "重复或互相冲突的事件操作";
constexpr std::string_view kHiddenRelation = "此删除涉及隐藏关联，请先手动处理，或选择停用保留";

// The keys of the accessible entities, made once for the namesake counts of
// the consent rule.
class NamesakeCounter {
 public:
  explicit NamesakeCounter(const std::vector<Entity>& entities) : entities_(entities) {}

  size_t named(std::string_view key) {
    size_t count = 0;
    for (const std::string& k : keys()) count += k == key ? 1 : 0;
    return count;
  }
  size_t containing(std::string_view word) {
    size_t count = 0;
    for (const std::string& k : keys()) count += k.find(word) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  const std::vector<std::string>& keys() {
    if (!keys_) {
      keys_.emplace();
      for (const Entity& e : entities_) {
        if (e.privacy != "SECRET") keys_->push_back(domain::name_key(e.name));
      }
    }
    return *keys_;
  }

  const std::vector<Entity>& entities_;
  std::optional<std::vector<std::string>> keys_;
};

bool has_secret_field(const Entity& entity) {
  for (const domain::Field& field : entity.fields) {
    if (field.privacy == "SECRET") return true;
  }
  return false;
}

}  // namespace

Result<DeletionPlan> plan_proposal_deletions(const Snapshot& snapshot, std::string_view raw_text,
                                             const capture::Proposal& proposal) {
  return plan_proposal_deletions(snapshot, EntityIndex(snapshot.entities), raw_text, proposal);
}

Result<DeletionPlan> plan_proposal_deletions(const Snapshot& snapshot, const EntityIndex& entities,
                                             std::string_view raw_text, const capture::Proposal& proposal) {
  DeletionPlan plan;
  if (proposal.entities_to_delete.empty() && proposal.relations_to_delete.empty() &&
      proposal.events_to_delete.empty()) {
    return plan;
  }
  // The sets view the snapshot's own id texts, which outlive them.
  platform::FlatIdSet entity_set, relation_set, event_set;

  NamesakeCounter namesakes(snapshot.entities);
  const auto count_named = [&namesakes](std::string_view key) { return namesakes.named(key); };
  const auto count_containing = [&namesakes](std::string_view word) { return namesakes.containing(word); };
  for (const capture::ProposedRemoval& item : proposal.entities_to_delete) {
    if (auto r = check_evidence(item.evidence, raw_text); !r) return r.take_error();
    if (auto r = domain::check_proposal_text(item.id, 200); !r) return r.take_error();
    const Entity* target = entities.accessible(item.id);
    if (target == nullptr) return fail(kEntityMissing);
    if (!domain::has_delete_consent(raw_text, target->name, count_named, count_containing)) {
      return fail(kNoConsent);
    }
    if (!item.expected_updated_at) return fail(kNoVersion);
    if (*item.expected_updated_at != target->updated_at) return fail(kStale);
    if (!entity_set.insert(target->id)) return fail(kRepeatedEntity);
    plan.entity_ids.push_back(target->id);
    for (const capture::ProposedEntity& update : proposal.entities_to_update) {
      if (update.id == target->id) return fail(kRepeatedEntity);
    }
    if (has_secret_field(*target)) return fail(kSecretField);
  }

  if (!proposal.relations_to_delete.empty() || !proposal.events_to_delete.empty()) {
    if (!domain::has_removal_intent(raw_text)) return fail(kNoRemovalIntent);
  }

  auto reachable_relation = [&entities](const Relation& r) {
    return r.privacy != "SECRET" && entities.accessible(r.source_id) != nullptr &&
           entities.accessible(r.target_id) != nullptr;
  };
  if (!proposal.relations_to_delete.empty()) {
    // The first reachable relation of each id, found once for all items.
    platform::FlatIdMap<size_t> reachable;
    for (size_t i = 0; i < snapshot.relations.size(); ++i) {
      const Relation& r = snapshot.relations[i];
      if (!reachable.contains(r.id) && reachable_relation(r)) reachable.try_emplace(r.id, i);
    }
    for (const capture::ProposedRemoval& item : proposal.relations_to_delete) {
      if (auto r = check_evidence(item.evidence, raw_text); !r) return r.take_error();
      const size_t* at = reachable.find(item.id);
      if (at == nullptr) return fail(kRelationMissing);
      const Relation& relation = snapshot.relations[*at];
      for (std::string_view end : {std::string_view(relation.source_id), std::string_view(relation.target_id)}) {
        if (!domain::clause_names_target(raw_text, entities.find(end)->name)) return fail(kRelationEndsUnnamed);
      }
      if (!relation_set.insert(relation.id)) return fail(kRelationConflict);
      plan.relation_ids.push_back(relation.id);
      for (const capture::ProposedRelation& created : proposal.relations_to_create) {
        if (created.from == relation.source_id && created.to == relation.target_id &&
            created.type == relation.type) {
          return fail(kRelationConflict);
        }
      }
    }
  }

  if (!proposal.events_to_delete.empty()) {
    platform::FlatIdMap<size_t> reachable;
    for (size_t i = 0; i < snapshot.events.size(); ++i) {
      const Event& e = snapshot.events[i];
      if (!reachable.contains(e.id) && entities.accessible(e.entity_id) != nullptr) reachable.try_emplace(e.id, i);
    }
    for (const capture::ProposedRemoval& item : proposal.events_to_delete) {
      if (auto r = check_evidence(item.evidence, raw_text); !r) return r.take_error();
      const size_t* at = reachable.find(item.id);
      if (at == nullptr) return fail(kEventMissing);
      const Event& event = snapshot.events[*at];
      if (!domain::clause_names_target(raw_text, entities.find(event.entity_id)->name)) {
        return fail(kEventOwnerUnnamed);
      }
      if (!event_set.insert(event.id)) return fail(kEventConflict);
      plan.event_ids.push_back(event.id);
      if (!event.policy) continue;
      // Removing an event and proposing it again at once is no change.
      for (const capture::ProposedEvent& created : proposal.events_to_create) {
        if (created.entity_ref == event.entity_id && created.type == event.type &&
            created.due_at == event.due_at.value_or("") && created.policy == *event.policy) {
          return fail(kEventConflict);
        }
      }
    }
  }

  if (entity_set.empty()) return plan;
  for (const Relation& relation : snapshot.relations) {
    if (!entity_set.contains(relation.source_id) && !entity_set.contains(relation.target_id)) continue;
    if (!reachable_relation(relation)) return fail(kHiddenRelation);
    if (relation_set.insert(relation.id)) plan.relation_ids.push_back(relation.id);
  }
  for (const Event& event : snapshot.events) {
    if (entity_set.contains(event.entity_id) && event_set.insert(event.id)) plan.event_ids.push_back(event.id);
  }
  return plan;
}

}  // namespace tarnu::vault
