#include "vault/validation.hpp"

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
#include "ledger/opaque_records.hpp"
#include "ledger/validation.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/one_of.hpp"
#include "platform/prefetch.hpp"
#include "platform/text_hash.hpp"
#include "platform/unicode.hpp"

namespace tarnu::vault {

using namespace domain;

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
constexpr std::array<std::string_view, 22> kRelationTypes = {"REGISTERED_WITH",
                                                             "AUTHENTICATES_WITH",
                                                             "RECOVERS_WITH",
                                                             "OWNS_ADDRESS",
                                                             "MANAGES",
                                                             "USES",
                                                             "DEPENDS_ON",
                                                             "HOSTS",
                                                             "HOSTED_ON",
                                                             "CONNECTED_VIA",
                                                             "EXPOSED_AT",
                                                             "SOURCE_IN",
                                                             "DEPLOYED_ON",
                                                             "PAID_BY",
                                                             "BILLED_FOR",
                                                             "ISSUED_BY",
                                                             "STORED_IN",
                                                             "RELATED_TO",
                                                             "OWNS",
                                                             "MANAGED_BY",
                                                             "INVOICED_TO",
                                                             "ALLOCATED_TO"};
constexpr std::array<std::string_view, 7> kEventTypes = {"EXPIRY",       "RENEWAL",  "REVIEW", "PAYMENT_DUE",
                                                         "CANCELLATION", "REMINDER", "CUSTOM"};
constexpr std::array<std::string_view, 4> kEventStatuses = {"UPCOMING", "DONE", "DISMISSED", "UNKNOWN"};
constexpr std::array<std::string_view, 4> kPolicies = {"MANUAL", "AUTO_RENEW", "DO_NOT_RENEW", "REVIEW"};
constexpr std::array<std::string_view, 2> kRecurrences = {"monthly", "yearly"};

// A free text of the graph: at most `max_bytes`, then the detector.
Result<void> check_graph_text(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) return fail(kBadText);
  return detect_credential_text(text);
}

// The same for texts that must also hold something besides white space.
Result<void> check_required_graph_text(std::string_view text, size_t max_bytes) {
  if (platform::is_blank(text)) return fail(kBadText);
  return check_graph_text(text, max_bytes);
}

// The entities' ids, which the relation and event checks look up at random
// (300,000 times at full capacity). Each id is copied once, after its
// length, into one text, and each slot of an open-addressing table holds
// 32 bits of the id's hash and the place of its copy: a look-up reads one
// slot and one copy, and a walk can start loading both ahead, the slot
// first (prefetch_slot) and the copy once the slot is in cache
// (prefetch_copy). The place of an id's copy stands for its entity.
class EntityIdIndex {
 public:
  static constexpr uint32_t kNoEntity = UINT32_MAX;

  void reserve(size_t count) {
    size_t slots = 8;
    while (slots / 4 * 3 < count) slots *= 2;
    slots_.assign(slots, Slot());
  }

  // Adds an id of 1 to 255 bytes, unique among those added (the id rule
  // has passed), within the count reserved.
  void add(std::string_view id) {
    const uint64_t hash = platform::hash_text(id);
    size_t i = hash & mask();
    while (slots_[i].place != 0) i = (i + 1) & mask();
    slots_[i] = Slot{tag_of(hash), static_cast<uint32_t>(texts_.size() + 1)};
    texts_.push_back(static_cast<char>(id.size()));
    texts_.append(id);
  }

  // The place of the id's copy, or kNoEntity.
  uint32_t find(std::string_view id) const {
    if (slots_.empty()) return kNoEntity;
    const uint64_t hash = platform::hash_text(id);
    for (size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.place == 0) return kNoEntity;
      if (slot.tag == tag_of(hash) && copy_is(slot.place - 1, id)) return slot.place - 1;
    }
  }

  void prefetch_slot(std::string_view id) const {
    if (!slots_.empty()) platform::prefetch(&slots_[platform::hash_text(id) & mask()]);
  }
  void prefetch_copy(std::string_view id) const {
    if (slots_.empty()) return;
    const uint64_t hash = platform::hash_text(id);
    const Slot& slot = slots_[hash & mask()];
    if (slot.place != 0 && slot.tag == tag_of(hash)) platform::prefetch(texts_.data() + slot.place - 1);
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t place = 0;  // 0: empty; otherwise the copy's place + 1
  };

  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  size_t mask() const { return slots_.size() - 1; }
  bool copy_is(uint32_t place, std::string_view id) const {
    return static_cast<unsigned char>(texts_[place]) == id.size() && texts_.compare(place + 1, id.size(), id) == 0;
  }

  std::vector<Slot> slots_;
  std::string texts_;
};

// A relation's link (source, type, target); each link may exist only once.
// The ends are the places of the entity ids in the index (one per entity)
// and the type is the vocabulary's copy, so keys compare as numbers. The
// hash is that of the three texts, so that a walk can compute it (and
// prefetch the link's slot) before looking anything up; equal links have
// equal texts, hence equal hashes.
struct RelationKey {
  uint64_t hash;
  uint32_t source;
  uint32_t target;
  const char* type;
  friend bool operator==(const RelationKey& a, const RelationKey& b) {
    return a.source == b.source && a.target == b.target && a.type == b.type;
  }
};

struct RelationKeyHash {
  uint64_t operator()(const RelationKey& k) const { return k.hash; }
};

uint64_t link_hash(const Relation& relation) {
  return platform::combine_hashes(
      platform::combine_hashes(platform::hash_text(relation.source_id), platform::hash_text(relation.type)),
      platform::hash_text(relation.target_id));
}

// The vocabulary's copy of a relation type, or nullptr for an unknown type.
const char* find_relation_type(std::string_view type) {
  auto it = std::ranges::find(kRelationTypes, type);
  return it == kRelationTypes.end() ? nullptr : it->data();
}

// The sets of one validation. They view the ids of the records being
// validated, which outlive the call.
struct GraphIndex {
  platform::FlatIdSet record_ids;  // entities, fields, relations, events
  EntityIdIndex entities;
  platform::FlatSet<RelationKey, RelationKeyHash> relation_keys;
  std::string value_text;  // one buffer for every field value's compact JSON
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
  if (!platform::one_of(source.kind, kSourceKinds)) return fail(kBadSource);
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
  if (field.entity_id != owner.id) return fail(kFieldOwner);
  if (auto r = check_required_graph_text(field.key, kMaxShortTextBytes); !r) return r;
  if (auto r = check_privacy(field.privacy); !r) return r;
  if (is_secret_field_key(field.key)) return fail(kSecretKey);
  if (!value_matches_type(field.value_type, field.value)) return fail(kValueMismatch);

  // The value is judged in the form it is stored in: written once as
  // compact JSON, measured and searched for credentials.
  index.value_text.clear();
  json::CompactWriter(index.value_text).value(field.value);
  if (index.value_text.size() > kMaxValueBytes) return fail(kValueTooLong);
  if (auto r = detect_credential_text(index.value_text); !r) return r;

  if (field.source_of_truth) return check_source_of_truth(*field.source_of_truth);
  return {};
}

Result<void> check_entity(GraphIndex& index, const Entity& entity) {
  if (auto r = check_record_id(index.record_ids, entity.id); !r) return r;
  index.entities.add(entity.id);
  if (auto r = check_required_graph_text(entity.name, kMaxNameBytes); !r) return r;
  if (auto r = check_graph_text(entity.category, kMaxShortTextBytes); !r) return r;
  if (!platform::one_of(entity.status, kEntityStatuses)) return fail(kBadEntityStatus);
  if (auto r = check_privacy(entity.privacy); !r) return r;
  if (!check_timestamp(entity.created_at)) return fail(kBadTimestamp);
  if (!check_timestamp(entity.updated_at)) return fail(kBadTimestamp);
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
  const uint32_t source = index.entities.find(relation.source_id);
  if (source == EntityIdIndex::kNoEntity) return fail(kRelationDangling);
  const uint32_t target = index.entities.find(relation.target_id);
  if (target == EntityIdIndex::kNoEntity) return fail(kRelationDangling);
  if (source == target) return fail(kRelationSelf);
  const char* type = find_relation_type(relation.type);
  if (type == nullptr) return fail(kBadRelationType);
  if (!index.relation_keys.insert({link_hash(relation), source, target, type})) return fail(kDuplicateRelation);
  if (auto r = check_privacy(relation.privacy); !r) return r;
  if (!check_timestamp(relation.created_at)) return fail(kBadTimestamp);
  if (relation.note) return check_note_text(*relation.note);
  return {};
}

Result<void> check_event(GraphIndex& index, const Event& event) {
  if (auto r = check_record_id(index.record_ids, event.id); !r) return r;
  if (index.entities.find(event.entity_id) == EntityIdIndex::kNoEntity) return fail(kEventDangling);
  if (!platform::one_of(event.type, kEventTypes)) return fail(kBadEventType);
  if (!platform::one_of(event.status, kEventStatuses)) return fail(kBadEventStatus);
  if (event.status == "UPCOMING" && !event.due_at) return fail(kUpcomingWithoutDate);
  if (event.due_at) {
    // A precision says how much of the date is known; without one the due
    // text must be a full date or date-time.
    auto r = event.due_precision ? check_due_date_precision(*event.due_at, *event.due_precision)
                                 : check_date_text(*event.due_at);
    if (!r) return r;
  }
  if (event.policy && !platform::one_of(*event.policy, kPolicies)) return fail(kBadPolicy);
  if (event.recurrence && !platform::one_of(*event.recurrence, kRecurrences)) return fail(kBadRecurrence);
  if (event.note) return check_note_text(*event.note);
  return {};
}

}  // namespace

Result<void> validate_graph(const std::vector<Entity>& entities, const std::vector<Relation>& relations,
                            const std::vector<Event>& events) {
  // Nothing is looked at before the sizes: an oversized vault is refused
  // without walking it.
  if (entities.size() > kMaxEntities || relations.size() > kMaxRelations || events.size() > kMaxEvents) {
    return fail(kOverCapacity);
  }

  GraphIndex index;
  size_t field_count = 0;
  for (const Entity& entity : entities) field_count += entity.fields.size();
  index.record_ids.reserve(entities.size() + field_count + relations.size() + events.size());
  index.entities.reserve(entities.size());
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
  // The relations and events look up entity ids: the slot is loaded two
  // steps ahead, the id's copy one step ahead.
  auto relation_reach = [&index](const Relation& relation) {
    platform::prefetch_text(relation.created_at);
    index.entities.prefetch_slot(relation.source_id);
    index.entities.prefetch_slot(relation.target_id);
  };
  auto relation_probe = [&index](const Relation& relation) {
    index.record_ids.prefetch(relation.id);
    index.entities.prefetch_copy(relation.source_id);
    index.entities.prefetch_copy(relation.target_id);
    index.relation_keys.prefetch(RelationKey{link_hash(relation), 0, 0, nullptr});
  };
  if (auto r = platform::check_each_looking_ahead<Relation>(
          relations, 4, relation_reach, relation_probe,
          [&index](const Relation& relation) { return check_relation(index, relation); });
      !r) {
    return r;
  }
  return platform::check_each_looking_ahead<Event>(
      events, 8, [&index](const Event& event) { index.entities.prefetch_slot(event.entity_id); },
      [&index](const Event& event) {
        index.record_ids.prefetch(event.id);
        index.entities.prefetch_copy(event.entity_id);
      },
      [&index](const Event& event) { return check_event(index, event); });
}

ledger::LedgerParts ledger_parts(const Snapshot& snapshot) {
  return ledger::LedgerParts{
      .accounts = snapshot.ledger_accounts,
      .transactions = snapshot.transactions,
      .allocation_rules = snapshot.allocation_rules,
      .finance_records = snapshot.finance_records,
      .opaque_records = snapshot.opaque_records,
      .entities = snapshot.entities,
  };
}

namespace {

Result<void> validate_parts(const Snapshot& snapshot, bool ledger_known_valid) {
  if (auto r = validate_graph(snapshot.entities, snapshot.relations, snapshot.events); !r) return r;
  if (auto r = capture::validate_captures_and_proposals(snapshot.captures, snapshot.proposals); !r) return r;
  if (!ledger_known_valid) {
    if (auto r = ledger::validate_ledger(ledger_parts(snapshot)); !r) return r;
  }
  if (snapshot.ai_config) {
    if (auto r = ai::validate_ai_config(*snapshot.ai_config); !r) return r;
  }
  if (snapshot.cloud_session) return check_cloud_session(*snapshot.cloud_session);
  return {};
}

}  // namespace

Result<void> validate_snapshot(const Snapshot& snapshot) { return validate_parts(snapshot, false); }

Result<void> validate_snapshot_with_valid_ledger(const Snapshot& snapshot) { return validate_parts(snapshot, true); }

Result<void> validate_snapshot_after_save_rules(const Snapshot& snapshot) {
  // Nothing but the ledger's last step reads the opaque records, and
  // nothing but the last part reads the cloud session: every part before
  // them answers as it did.
  if (auto r = ledger::check_opaque_records(snapshot.opaque_records); !r) return r;
  if (snapshot.cloud_session) return check_cloud_session(*snapshot.cloud_session);
  return {};
}

bool is_relation_type(std::string_view type) { return platform::one_of(type, kRelationTypes); }

}  // namespace tarnu::vault
