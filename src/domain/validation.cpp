#include "domain/validation.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/ai_config_check.hpp"
#include "capture/capture_validation.hpp"
#include "domain/checks.hpp"
#include "json/writer.hpp"
#include "ledger/amounts.hpp"
#include "ledger/validation.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/prefetch.hpp"
#include "platform/text_arena.hpp"
#include "platform/text_hash.hpp"
#include "platform/unicode.hpp"

namespace tarnu::domain {
namespace {

constexpr std::string_view kOverCapacity = "清单超过 V0.1 容量限制";
constexpr std::string_view kBadText = "文本缺失或超过长度限制";
constexpr std::string_view kBadEntityStatus = "无效资产状态";
constexpr std::string_view kBadTimestamp = "无效时间戳";
constexpr std::string_view kFieldOwner = "字段归属与实体不一致";
constexpr std::string_view kSecretKey = "凭据请保存在 Vaultwarden；Tarnu 仅接受引用";
constexpr std::string_view kValueMismatch = "字段类型与值不一致";
constexpr std::string_view kValueTooLong = "字段内容过长";
constexpr std::string_view kBadSource = "无效数据来源";
constexpr std::string_view kRelationDangling = "关系引用了不存在的实体";
constexpr std::string_view kRelationSelf = "不支持实体关联自身";
constexpr std::string_view kBadRelationType = "未知关系类型";
constexpr std::string_view kDuplicateRelation = "重复关系";
constexpr std::string_view kEventDangling = "事件引用了不存在的实体";
constexpr std::string_view kBadEventType = "未知事件类型";
constexpr std::string_view kBadEventStatus = "未知事件状态";
constexpr std::string_view kUpcomingWithoutDate = "即将到期事件需要明确日期；未知日期请标记 UNKNOWN";
constexpr std::string_view kBadPolicy = "未知续费策略";
constexpr std::string_view kBadRecurrence = "首版仅支持 monthly/yearly 重复标记";

constexpr size_t kMaxNameBytes = 2000;
constexpr size_t kMaxShortTextBytes = 400;  // category, tag, field key
constexpr size_t kMaxProviderBytes = 800;
constexpr size_t kMaxReferenceBytes = 8000;
constexpr size_t kMaxValueBytes = 100000;

constexpr std::array<std::string_view, 5> kEntityStatuses = {"ACTIVE", "NEEDS_REVIEW", "PLANNED", "ARCHIVED",
                                                             "INACTIVE"};
constexpr std::array<std::string_view, 2> kSourceKinds = {"TARNU", "EXTERNAL"};
constexpr std::array<std::string_view, 22> kRelationTypes = {
    "REGISTERED_WITH", "AUTHENTICATES_WITH", "RECOVERS_WITH", "OWNS_ADDRESS", "MANAGES",   "USES",
    "DEPENDS_ON",      "HOSTS",              "HOSTED_ON",     "CONNECTED_VIA", "EXPOSED_AT", "SOURCE_IN",
    "DEPLOYED_ON",     "PAID_BY",            "BILLED_FOR",    "ISSUED_BY",    "STORED_IN",  "RELATED_TO",
    "OWNS",            "MANAGED_BY",         "INVOICED_TO",   "ALLOCATED_TO"};
constexpr std::array<std::string_view, 7> kEventTypes = {"EXPIRY",       "RENEWAL",  "REVIEW", "PAYMENT_DUE",
                                                         "CANCELLATION", "REMINDER", "CUSTOM"};
constexpr std::array<std::string_view, 4> kEventStatuses = {"UPCOMING", "DONE", "DISMISSED", "UNKNOWN"};
constexpr std::array<std::string_view, 4> kPolicies = {"MANUAL", "AUTO_RENEW", "DO_NOT_RENEW", "REVIEW"};
constexpr std::array<std::string_view, 2> kRecurrences = {"monthly", "yearly"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view text) {
  return std::ranges::find(words, text) != words.end();
}

Result<void> refuse(std::string_view message) { return fail(std::string(message)); }

// A free text of the graph: at most `max_bytes`, then the detector.
Result<void> check_graph_text(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) return refuse(kBadText);
  return detect_credential_text(text);
}

// The same for texts that must also hold something besides white space.
Result<void> check_required_graph_text(std::string_view text, size_t max_bytes) {
  if (platform::is_blank(text)) return refuse(kBadText);
  return check_graph_text(text, max_bytes);
}

// A relation's link (source, type, target); each link may exist only once.
// Each part is the address of a canonical text: the entity index's view of
// an entity id (entity ids are unique, so one address per entity) and the
// vocabulary's copy of the type. Comparing and hashing addresses keeps the
// link set cheap at 100000 relations.
struct RelationKey {
  const char* source;
  const char* type;
  const char* target;
  friend bool operator==(const RelationKey&, const RelationKey&) = default;
};

struct RelationKeyHash {
  uint64_t operator()(const RelationKey& k) const {
    const auto word = [](const char* p) { return platform::hash_word(reinterpret_cast<uintptr_t>(p)); };
    return platform::combine_hashes(platform::combine_hashes(word(k.source), word(k.type)), word(k.target));
  }
};

// The vocabulary's copy of a relation type, or nullptr for an unknown type.
const char* find_relation_type(std::string_view type) {
  auto it = std::ranges::find(kRelationTypes, type);
  return it == kRelationTypes.end() ? nullptr : it->data();
}

// The sets of one validation. They view the ids of the records being
// validated, which outlive the call.
struct GraphIndex {
  platform::FlatIdSet record_ids;  // entities, fields, relations, events
  platform::FlatIdSet entity_ids;  // views copies in entity_id_texts
  platform::TextArena entity_id_texts;
  platform::FlatSet<RelationKey, RelationKeyHash> relation_keys;
  std::string value_text;  // one buffer for every field value's compact JSON

  // The data address of the index's copy of an entity id, or nullptr when
  // no entity has it. Relations and events look up entities at random, so
  // the ids are compared in the packed copies rather than in the entities.
  const char* find_entity(std::string_view id) const {
    const std::string_view* held = entity_ids.find(id);
    return held == nullptr ? nullptr : held->data();
  }

  // Starts loading the slots a relation's checks will probe in the two
  // large tables. Its ends are looked up here already (the entity index
  // is small), since the link's slot depends on them.
  void prefetch_relation(const Relation& relation) const {
    record_ids.prefetch(relation.id);
    const char* source = find_entity(relation.source_id);
    const char* target = find_entity(relation.target_id);
    const char* type = find_relation_type(relation.type);
    if (source != nullptr && target != nullptr && type != nullptr) {
      relation_keys.prefetch({source, type, target});
    }
  }
};

// Whether a field's value is of the JSON kind its value type names. Any
// value type outside the table matches nothing.
bool value_matches_type(std::string_view value_type, const json::Value& value) {
  if (value_type == "text") return value.is_string();
  if (value_type == "url") return value.is_string() && check_url_field_value(value.as_string());
  if (value_type == "date") return value.is_string() && check_date_field_value(value.as_string());
  if (value_type == "json") return true;
  if (value_type == "money") return ledger::check_money_value(value).ok();
  if (value_type == "number") return value.is_number();
  if (value_type == "boolean") return value.is_bool();
  return false;
}

Result<void> check_source_of_truth(const SourceOfTruth& source) {
  if (!one_of(kSourceKinds, source.kind)) return refuse(kBadSource);
  if (source.provider) {
    if (auto r = check_graph_text(*source.provider, kMaxProviderBytes); !r) return r;
  }
  if (source.reference) {
    if (auto r = check_graph_text(*source.reference, kMaxReferenceBytes); !r) return r;
    // A reference without a scheme separator names something (a Vaultwarden
    // item, say) rather than locating it, and is not read as a URL.
    if (source.reference->find("://") != std::string::npos) {
      if (auto r = check_reference_url(*source.reference); !r) return r;
    }
  }
  return {};
}

Result<void> check_field(GraphIndex& index, const Entity& owner, const Field& field) {
  if (auto r = check_record_id(index.record_ids, field.id); !r) return r;
  if (field.entity_id != owner.id) return refuse(kFieldOwner);
  if (auto r = check_required_graph_text(field.key, kMaxShortTextBytes); !r) return r;
  if (auto r = check_privacy(field.privacy); !r) return r;
  if (is_secret_field_key(field.key)) return refuse(kSecretKey);
  if (!value_matches_type(field.value_type, field.value)) return refuse(kValueMismatch);

  // The value is judged in the form it is stored in: written once as
  // compact JSON, measured and searched for credentials.
  index.value_text.clear();
  json::CompactWriter(index.value_text).value(field.value);
  if (index.value_text.size() > kMaxValueBytes) return refuse(kValueTooLong);
  if (auto r = detect_credential_text(index.value_text); !r) return r;

  if (field.source_of_truth) return check_source_of_truth(*field.source_of_truth);
  return {};
}

Result<void> check_entity(GraphIndex& index, const Entity& entity) {
  if (auto r = check_record_id(index.record_ids, entity.id); !r) return r;
  index.entity_ids.insert(index.entity_id_texts.keep(entity.id));
  if (auto r = check_required_graph_text(entity.name, kMaxNameBytes); !r) return r;
  if (auto r = check_graph_text(entity.category, kMaxShortTextBytes); !r) return r;
  if (!one_of(kEntityStatuses, entity.status)) return refuse(kBadEntityStatus);
  if (auto r = check_privacy(entity.privacy); !r) return r;
  if (!check_timestamp(entity.created_at)) return refuse(kBadTimestamp);
  if (!check_timestamp(entity.updated_at)) return refuse(kBadTimestamp);
  for (const std::string& tag : entity.tags) {
    if (auto r = check_graph_text(tag, kMaxShortTextBytes); !r) return r;
  }
  for (const Field& field : entity.fields) {
    if (auto r = check_field(index, entity, field); !r) return r;
  }
  return {};
}

Result<void> check_relation(GraphIndex& index, const Relation& relation) {
  if (auto r = check_record_id(index.record_ids, relation.id); !r) return r;
  const char* source = index.find_entity(relation.source_id);
  if (source == nullptr) return refuse(kRelationDangling);
  const char* target = index.find_entity(relation.target_id);
  if (target == nullptr) return refuse(kRelationDangling);
  if (source == target) return refuse(kRelationSelf);
  const char* type = find_relation_type(relation.type);
  if (type == nullptr) return refuse(kBadRelationType);
  if (!index.relation_keys.insert({source, type, target})) return refuse(kDuplicateRelation);
  if (auto r = check_privacy(relation.privacy); !r) return r;
  if (!check_timestamp(relation.created_at)) return refuse(kBadTimestamp);
  if (relation.note) return check_note_text(*relation.note);
  return {};
}

Result<void> check_event(GraphIndex& index, const Event& event) {
  if (auto r = check_record_id(index.record_ids, event.id); !r) return r;
  if (index.find_entity(event.entity_id) == nullptr) return refuse(kEventDangling);
  if (!one_of(kEventTypes, event.type)) return refuse(kBadEventType);
  if (!one_of(kEventStatuses, event.status)) return refuse(kBadEventStatus);
  if (event.status == "UPCOMING" && !event.due_at) return refuse(kUpcomingWithoutDate);
  if (event.due_at) {
    // A precision says how much of the date is known; without one the due
    // text must be a full date or date-time.
    auto r = event.due_precision ? check_due_date_precision(*event.due_at, *event.due_precision)
                                 : check_date_text(*event.due_at);
    if (!r) return r;
  }
  if (event.policy && !one_of(kPolicies, *event.policy)) return refuse(kBadPolicy);
  if (event.recurrence && !one_of(kRecurrences, *event.recurrence)) return refuse(kBadRecurrence);
  if (event.note) return check_note_text(*event.note);
  return {};
}

}  // namespace

Result<void> validate_graph(const std::vector<Entity>& entities, const std::vector<Relation>& relations,
                            const std::vector<Event>& events) {
  // Nothing is looked at before the sizes: an oversized vault is refused
  // without walking it.
  if (entities.size() > kMaxEntities || relations.size() > kMaxRelations || events.size() > kMaxEvents) {
    return refuse(kOverCapacity);
  }

  GraphIndex index;
  size_t field_count = 0;
  for (const Entity& entity : entities) field_count += entity.fields.size();
  index.record_ids.reserve(entities.size() + field_count + relations.size() + events.size());
  index.entity_ids.reserve(entities.size());
  index.relation_keys.reserve(relations.size());

  // At full capacity neither the records nor the id tables fit in the
  // cache: each walk loads a few records ahead (see prefetch.hpp). An
  // entity with its fields takes far longer to check than a relation or an
  // event, hence the shorter distance.
  auto entity_reach = [](const Entity& entity) {
    platform::prefetch_elements(entity.fields);
    platform::prefetch_text(entity.created_at);
    platform::prefetch_text(entity.updated_at);
  };
  auto entity_probe = [&index](const Entity& entity) {
    index.record_ids.prefetch(entity.id);
    for (const Field& field : entity.fields) index.record_ids.prefetch(field.id);
  };
  if (auto r = platform::check_each_looking_ahead<Entity>(
          entities, 1, entity_reach, entity_probe,
          [&index](const Entity& entity) { return check_entity(index, entity); });
      !r) {
    return r;
  }
  if (auto r = platform::check_each_looking_ahead<Relation>(
          relations, 4, [](const Relation& relation) { platform::prefetch_text(relation.created_at); },
          [&index](const Relation& relation) { index.prefetch_relation(relation); },
          [&index](const Relation& relation) { return check_relation(index, relation); });
      !r) {
    return r;
  }
  return platform::check_each_looking_ahead<Event>(
      events, 8, platform::kNothingToReach,
      [&index](const Event& event) { index.record_ids.prefetch(event.id); },
      [&index](const Event& event) { return check_event(index, event); });
}

Result<void> validate_snapshot(const Snapshot& snapshot) {
  if (auto r = validate_graph(snapshot.entities, snapshot.relations, snapshot.events); !r) return r;
  if (auto r = capture::validate_captures_and_proposals(snapshot); !r) return r;
  if (auto r = ledger::validate_ledger(snapshot); !r) return r;
  if (snapshot.ai_config) {
    if (auto r = ai::validate_ai_config(*snapshot.ai_config); !r) return r;
  }
  if (snapshot.cloud_session) return check_cloud_session(*snapshot.cloud_session);
  return {};
}

}  // namespace tarnu::domain
