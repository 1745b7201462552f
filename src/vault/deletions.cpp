/*
 * Turns the three removal lists of a proposal into a plan of ids, or into the first refusal met.
 * One planner object carries the state through its phases: each accepted removal enters an id set,
 * which catches repeats, and the plan, which keeps the order. The phases must run in the order
 * used at the end of the file, because the cascade reads the entities accepted by the first phase
 * and skips relations and events already listed by the later ones. A refusal may leave the plan
 * half filled, but it is then never handed out.
 */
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
  // Keeps a reference, so the entity list must outlive the counter.
  explicit NamesakeCounter(const std::vector<Entity>& entities) : entities_(entities) {}

  // Exact match on whole keys, with the target itself among those counted. `key` is compared as it
  // comes, so it must already have the form that name_key gives.
  size_t named(std::string_view key) {
    size_t count = 0;
    for (const std::string& k : keys()) count += k == key ? 1 : 0;
    return count;
  }
  // Substring match: with the keys "car" and "car loan", containing("car") is 2 while named("car")
  // is 1. An empty word would match every key.
  size_t containing(std::string_view word) {
    size_t count = 0;
    for (const std::string& k : keys()) count += k.find(word) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  const std::vector<std::string>& keys() {
    // Built at the first count and reused for later removals. The optional tells "not built yet"
    // from "built, but no accessible entity". SECRET entities are left out, so they never add to a
    // count.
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

// An entity that is not SECRET itself can still hold a SECRET field, which the accessible lookup
// does not look at.
bool has_secret_field(const Entity& entity) {
  for (const domain::Field& field : entity.fields) {
    if (field.privacy == "SECRET") return true;
  }
  return false;
}

// The position of the first item of each id that `reachable` admits, found
// once for all the removals that name one.
template <class Item, class Reachable>
platform::FlatIdMap<size_t> first_reachable_by_id(const std::vector<Item>& items, const Reachable& reachable) {
  platform::FlatIdMap<size_t> first;
  for (size_t i = 0; i < items.size(); ++i) {
    // An item that is not reachable does not claim its id. If items 0 and 1 share an id and only
    // item 1 is reachable, the id maps to 1. Testing `contains` first spares the reachability
    // check for ids already settled.
    if (!first.contains(items[i].id) && reachable(items[i])) first.try_emplace(items[i].id, i);
  }
  return first;
}

// One plan being made, phase by phase, each answering its first refusal.
// The sets of ids already planned view the snapshot's own id texts, which
// outlive them.
class DeletionPlanner {
 public:
  // Holds references and a view, no copies: all four arguments must outlive the planner.
  DeletionPlanner(const Snapshot& snapshot, const EntityIndex& entities, std::string_view raw_text,
                  const capture::Proposal& proposal)
      : snapshot_(snapshot), entities_(entities), raw_text_(raw_text), proposal_(proposal) {}

  // The listed entities: evidence, target, consent, version, no repeat, no
  // update of it, no SECRET field.
  Result<void> plan_entities() {
    // Shared by all items of this phase, so the name keys are made at most once.
    NamesakeCounter namesakes(snapshot_.entities);
    for (const capture::ProposedRemoval& item : proposal_.entities_to_delete) {
      if (Result<void> planned = plan_entity(item, namesakes); !planned.ok()) return planned;
    }
    return {};
  }

  // Relations and events go only where the raw text says to remove.
  Result<void> check_removal_intent() const {
    // Entity removals alone need no general intent here, because each has already passed the
    // stricter consent rule for its own name.
    if (proposal_.relations_to_delete.empty() && proposal_.events_to_delete.empty()) return {};
    if (!domain::has_removal_intent(raw_text_)) return fail(kNoRemovalIntent);
    return {};
  }

  Result<void> plan_relations() {
    if (proposal_.relations_to_delete.empty()) return {};
    // Holds positions in the snapshot's relation list, so an id that is absent and one that is
    // hidden look the same to plan_relation.
    const platform::FlatIdMap<size_t> reachable =
        first_reachable_by_id(snapshot_.relations, [this](const Relation& r) { return reachable_relation(r); });
    for (const capture::ProposedRemoval& item : proposal_.relations_to_delete) {
      if (Result<void> planned = plan_relation(item, reachable); !planned.ok()) return planned;
    }
    return {};
  }

  Result<void> plan_events() {
    if (proposal_.events_to_delete.empty()) return {};
    // An event counts as reachable through its owner alone: the owner must exist and not be
    // SECRET.
    const platform::FlatIdMap<size_t> reachable = first_reachable_by_id(
        snapshot_.events, [this](const Event& e) { return entities_.accessible(e.entity_id) != nullptr; });
    for (const capture::ProposedRemoval& item : proposal_.events_to_delete) {
      if (Result<void> planned = plan_event(item, reachable); !planned.ok()) return planned;
    }
    return {};
  }

  // The relations and events of the deleted entities, refused when one of
  // the relations is hidden.
  Result<void> cascade() {
    // Without a deleted entity nothing follows, even if relations or events were listed on their
    // own.
    if (entity_set_.empty()) return {};
    for (const Relation& relation : snapshot_.relations) {
      // Either end is enough. Deleting A takes A to B and C to A along, but leaves B to C.
      if (!entity_set_.contains(relation.source_id) && !entity_set_.contains(relation.target_id)) continue;
      // Refuses the whole plan rather than skipping the relation, which would be left pointing at
      // a deleted entity. A relation is also hidden when its other end is SECRET or missing.
      if (!reachable_relation(relation)) return fail(kHiddenRelation);
      // insert answers false for a relation the proposal listed itself, so its id does not enter
      // the plan twice.
      if (relation_set_.insert(relation.id)) plan_.relation_ids.push_back(relation.id);
    }
    for (const Event& event : snapshot_.events) {
      // The owner test must stay on the left: with the operands swapped, events of surviving
      // entities would enter the set.
      if (entity_set_.contains(event.entity_id) && event_set_.insert(event.id)) plan_.event_ids.push_back(event.id);
    }
    return {};
  }

  // Moves the plan out, so it is to be called once, after the last phase.
  DeletionPlan take_plan() { return std::move(plan_); }

 private:
  Result<void> plan_entity(const capture::ProposedRemoval& item, NamesakeCounter& namesakes) {
    if (auto r = check_evidence(item.evidence, raw_text_); !r) return r.take_error();
    if (auto r = domain::check_proposal_text(item.id, 200); !r) return r.take_error();
    // Answers nullptr for a missing and for a SECRET entity, so both get the same refusal.
    const Entity* target = entities_.accessible(item.id);
    if (target == nullptr) return fail(kEntityMissing);
    // The consent rule gets counts instead of the entity list, so it can tell how many accessible
    // memories the words might mean.
    const auto count_named = [&namesakes](std::string_view key) { return namesakes.named(key); };
    const auto count_containing = [&namesakes](std::string_view word) { return namesakes.containing(word); };
    if (!domain::has_delete_consent(raw_text_, target->name, count_named, count_containing)) {
      return fail(kNoConsent);
    }
    // The version must be present and match exactly; any update since staging changes the outcome
    // to kStale. Consent is tested earlier, so a target that is both unnamed and stale is refused
    // for consent.
    if (!item.expected_updated_at) return fail(kNoVersion);
    if (*item.expected_updated_at != target->updated_at) return fail(kStale);
    // Inserts the snapshot's id text and not the item's, because the set only views it. The plan
    // below takes its own copy.
    if (!entity_set_.insert(target->id)) return fail(kRepeatedEntity);
    plan_.entity_ids.push_back(target->id);
    // Deleting and updating one entity in the same proposal contradict each other, whichever list
    // the user meant.
    for (const capture::ProposedEntity& update : proposal_.entities_to_update) {
      if (update.id == target->id) return fail(kRepeatedEntity);
    }
    if (has_secret_field(*target)) return fail(kSecretField);
    return {};
  }

  // Evidence, a reachable relation whose two ends the raw text names, no
  // repeat, and not created again at once.
  Result<void> plan_relation(const capture::ProposedRemoval& item, const platform::FlatIdMap<size_t>& reachable) {
    if (auto r = check_evidence(item.evidence, raw_text_); !r) return r.take_error();
    const size_t* at = reachable.find(item.id);
    if (at == nullptr) return fail(kRelationMissing);
    const Relation& relation = snapshot_.relations[*at];
    // find needs no null test here: the relation is in `reachable` only because both ends were
    // found accessible.
    for (std::string_view end : {std::string_view(relation.source_id), std::string_view(relation.target_id)}) {
      if (!domain::clause_names_target(raw_text_, entities_.find(end)->name)) return fail(kRelationEndsUnnamed);
    }
    if (!relation_set_.insert(relation.id)) return fail(kRelationConflict);
    plan_.relation_ids.push_back(relation.id);
    // Ends, direction and type must all agree to conflict. Removing A to B while creating B to A,
    // or the same pair with another type, is accepted.
    for (const capture::ProposedRelation& created : proposal_.relations_to_create) {
      if (created.from == relation.source_id && created.to == relation.target_id && created.type == relation.type) {
        return fail(kRelationConflict);
      }
    }
    return {};
  }

  // Evidence, a reachable event whose owner the raw text names, no repeat,
  // and not proposed again at once.
  Result<void> plan_event(const capture::ProposedRemoval& item, const platform::FlatIdMap<size_t>& reachable) {
    if (auto r = check_evidence(item.evidence, raw_text_); !r) return r.take_error();
    const size_t* at = reachable.find(item.id);
    if (at == nullptr) return fail(kEventMissing);
    const Event& event = snapshot_.events[*at];
    // The owner exists for the same reason as the ends of a relation: `reachable` admits no event
    // without an accessible one.
    if (!domain::clause_names_target(raw_text_, entities_.find(event.entity_id)->name)) {
      return fail(kEventOwnerUnnamed);
    }
    if (!event_set_.insert(event.id)) return fail(kEventConflict);
    plan_.event_ids.push_back(event.id);
    // An event without a policy has nothing to compare with a proposed event's policy, so the test
    // below is skipped.
    if (!event.policy) return {};
    // Removing an event and proposing it again at once is no change.
    for (const capture::ProposedEvent& created : proposal_.events_to_create) {
      // A missing due time is compared as the empty text, so an event without one conflicts with a
      // proposed event whose due_at is "".
      if (created.entity_ref == event.entity_id && created.type == event.type &&
          created.due_at == event.due_at.value_or("") && created.policy == *event.policy) {
        return fail(kEventConflict);
      }
    }
    return {};
  }

  // The relation and both its ends must be open to the proposal; one SECRET or missing end hides
  // it.
  bool reachable_relation(const Relation& r) const {
    return r.privacy != "SECRET" && entities_.accessible(r.source_id) != nullptr &&
           entities_.accessible(r.target_id) != nullptr;
  }

  const Snapshot& snapshot_;
  const EntityIndex& entities_;
  std::string_view raw_text_;
  const capture::Proposal& proposal_;
  DeletionPlan plan_;
  platform::FlatIdSet entity_set_, relation_set_, event_set_;
};

}  // namespace

Result<DeletionPlan> plan_proposal_deletions(const Snapshot& snapshot, std::string_view raw_text,
                                             const capture::Proposal& proposal) {
  // The temporary index lives until the call returns, and the plan owns its id strings, so nothing
  // in the answer refers to the index.
  return plan_proposal_deletions(snapshot, EntityIndex(snapshot.entities), raw_text, proposal);
}

Result<DeletionPlan> plan_proposal_deletions(const Snapshot& snapshot, const EntityIndex& entities,
                                             std::string_view raw_text, const capture::Proposal& proposal) {
  if (proposal.entities_to_delete.empty() && proposal.relations_to_delete.empty() &&
      proposal.events_to_delete.empty()) {
    return DeletionPlan{};
  }
  DeletionPlanner planner(snapshot, entities, raw_text, proposal);
  // The cascade has to stay last. Run earlier, it would already hold a listed relation of a
  // deleted entity, and plan_relation would refuse that one as a repeat.
  if (Result<void> done = planner.plan_entities(); !done.ok()) return done.take_error();
  if (Result<void> done = planner.check_removal_intent(); !done.ok()) return done.take_error();
  if (Result<void> done = planner.plan_relations(); !done.ok()) return done.take_error();
  if (Result<void> done = planner.plan_events(); !done.ok()) return done.take_error();
  if (Result<void> done = planner.cascade(); !done.ok()) return done.take_error();
  return planner.take_plan();
}

}  // namespace tarnu::vault
