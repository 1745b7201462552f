/*
 * Builds the changed vault in a private working copy, one kind of change after another. The free
 * functions at the top check and apply a single proposed entity, while the Application class holds
 * the state the steps share: the copy, the deletion sets, the new ids and the list of touched
 * entities. Deletions come first, so that later steps can look only at what survives; creations
 * come next, because relations and events may name a new entity by its ref. Each step returns at
 * its first failing rule, and the half-changed copy then goes away with the Application object.
 */
#include "vault/application.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "domain/checks.hpp"
#include "domain/consent.hpp"
#include "domain/defaults.hpp"
#include "domain/entity_types.hpp"
#include "domain/search.hpp"
#include "ledger/amounts.hpp"
#include "platform/flat_id_set.hpp"
#include "platform/text_hash.hpp"
#include "platform/unicode.hpp"
#include "vault/deletions.hpp"
#include "vault/entity_index.hpp"
#include "vault/finance_actions.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault {

using capture::ProposedEntity;
using domain::Entity;
using domain::Event;
using domain::Field;
using domain::Relation;

namespace {

constexpr std::string_view kTooLarge = "提案过大，请拆分输入";
constexpr std::string_view kEmpty = "提案没有可保存的记忆";
constexpr std::string_view kNoRef = "新实体缺少 ref";
constexpr std::string_view kBadRef = "新实体引用无效或重复";
constexpr std::string_view kNamesake = "同名同类实体已存在，请重新解析或修改名称";
constexpr std::string_view kUpdateWithoutId = "更新缺少实体 ID";
constexpr std::string_view kBadUpdate = "重复或无效实体更新";
constexpr std::string_view kUpdateMissing = "更新实体不存在";
constexpr std::string_view kUpdateStale = "记忆已变化，请重新解析后确认";
constexpr std::string_view kNoSource = "关系起点不存在";
constexpr std::string_view kNoTarget = "关系终点不存在";
constexpr std::string_view kBadRelation = "重复或无效关系";
constexpr std::string_view kBadEventType = "未知提案事件类型";
constexpr std::string_view kNoEventEntity = "事件实体不存在";
constexpr std::string_view kNoEvidence = "提案缺少原文依据";
constexpr std::string_view kBadEntity = "实体类型或属性无效";
constexpr std::string_view kTypeChange = "更新不可静默改变实体类型，请修改提案或重新说明";
constexpr std::string_view kTooManyRemovals = "待删除属性过多";
constexpr std::string_view kRemovalNotAsked = "只有明确提出的已有属性才能删除";
constexpr std::string_view kRemovalOwnerUnnamed = "待删除属性的对象不明确，请补充名称";
constexpr std::string_view kNoSuchAttribute = "待删除属性不存在";
constexpr std::string_view kBadAttributeRemoval = "待删除属性重复、不可访问或与修改冲突";
constexpr std::string_view kBadAttributeValue = "属性必须是简单文本、数字、布尔或文本列表";
constexpr std::string_view kSecretOverwrite = "AI 提案不可覆盖秘密字段";

// Bounds on one proposed entity; the bounds on the proposal's lists are in the header. Notes are
// measured in characters, not bytes.
constexpr size_t kMaxAttributes = 50;
constexpr size_t kMaxAttributeRemovals = 50;
constexpr size_t kMaxNotesChars = 5000;
constexpr size_t kMaxListAttribute = 20;

constexpr std::array<std::string_view, 5> kProposalEventTypes = {"EXPIRY", "REVIEW", "RENEWAL", "REMINDER",
                                                                 "CANCELLATION"};

// Keys of up to four texts viewed elsewhere: a relation's link (source,
// type, target) and an event's identity (entity, type, due, policy).
struct TextKey {
  // Views only: the texts behind a key must neither move nor change while the key is in a set. A
  // link leaves the fourth part empty, which is harmless because links and events are kept in
  // separate sets.
  std::array<std::string_view, 4> parts;
  friend bool operator==(const TextKey&, const TextKey&) = default;
};
struct TextKeyHash {
  uint64_t operator()(const TextKey& key) const {
    uint64_t hash = 0;
    for (std::string_view part : key.parts) hash = platform::combine_hashes(hash, platform::hash_text(part));
    return hash;
  }
};
using TextKeySet = platform::FlatSet<TextKey, TextKeyHash>;

TextKey link_key(const Relation& r) { return TextKey{{r.source_id, r.type, r.target_id, {}}}; }

// The cast matters where char is signed: a byte such as 0xE5 would be negative there and pass the
// test as if it were ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// name_key without the character data for the common all-ASCII name: the
// ASCII White_Space characters are tab to carriage return and space.
std::string quick_name_key(std::string_view name) {
  // Both paths must agree, because create_entities compares keys made here from stored names with
  // keys name_key made from proposed ones. For example " Visa Card\t" becomes "visa card": the
  // ends are trimmed, the inner space stays.
  if (!is_ascii(name)) return domain::name_key(name);
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!name.empty() && space(name.front())) name.remove_prefix(1);
  while (!name.empty() && space(name.back())) name.remove_suffix(1);
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Decides which JSON shapes may become a field's value. Null is refused, an empty list passes, a
// list of 20 texts passes and one of 21 does not, and an object passes only as a valid money
// value.
bool accepted_attribute(const json::Value& value) {
  if (value.is_bool() || value.is_number() || value.is_string()) return true;
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    return items.size() <= kMaxListAttribute &&
           std::all_of(items.begin(), items.end(), [](const json::Value& v) { return v.is_string(); });
  }
  return value.is_object() && ledger::check_money_value(value).ok();
}

// Expects a value that accepted_attribute has passed: money is simply what is left after the other
// shapes, so a null given here would be labelled money too.
std::string value_type_of(const json::Value& value) {
  if (value.is_bool()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "text";
  if (value.is_array()) return "json";
  return "money";
}

// The pointer leads into entity.fields, so it is good only until a field is added or erased. With
// a repeated key the first field answers.
Field* first_field(Entity& entity, std::string_view key) {
  for (Field& field : entity.fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// Checks every key before erasing anything, so a refused removal leaves the fields whole. The
// proposal must carry an id, since a newly created entity has no attributes to lose.
Result<void> remove_attributes(Entity& entity, const ProposedEntity& proposed, std::string_view raw_text) {
  const std::vector<std::string>& keys = proposed.attributes_to_remove;
  if (keys.size() > kMaxAttributeRemovals) return fail(kTooManyRemovals);
  if (keys.empty()) return {};
  if (!proposed.id || !domain::has_removal_intent(raw_text)) return fail(kRemovalNotAsked);
  // The name tested is the one the entity still holds, not the one the proposal may be giving it.
  if (!domain::clause_names_target(raw_text, entity.name)) return fail(kRemovalOwnerUnnamed);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (auto r = domain::check_proposal_text(key, 100); !r) return r;
    const Field* field = first_field(entity, key);
    if (field == nullptr) return fail(kNoSuchAttribute);
    // Looks for the key among those before it: for "phone", "email", "phone" the third key, at i =
    // 2, is found at place 0 and counts as repeated.
    const bool repeated = std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i), key) !=
                          keys.begin() + static_cast<std::ptrdiff_t>(i);
    // A key cannot be removed and set by the same proposal. Notes travel in their own member and
    // not among the attributes, so that clash needs a test of its own.
    if (field->privacy == "SECRET" || repeated || proposed.attributes.find(key) != nullptr ||
        (key == "notes" && !proposed.notes.empty())) {
      return fail(kBadAttributeRemoval);
    }
  }
  std::erase_if(entity.fields, [&keys](const Field& field) {
    return std::find(keys.begin(), keys.end(), field.key) != keys.end();
  });
  return {};
}

// The notes joined to an existing non-empty notes text, unless it already
// holds them.
json::Value notes_value(Entity& entity, const std::string& notes) {
  // Held "A" with new notes "B" gives "A\nB", and proposing "B" again then changes nothing. The
  // test is for a substring, so "car" adds nothing to "blue car". A held value that is empty or
  // not a text is replaced.
  const Field* field = first_field(entity, "notes");
  if (field != nullptr && field->value.is_string() && !field->value.as_string().empty()) {
    const std::string& held = field->value.as_string();
    if (held.find(notes) != std::string::npos) return json::Value(held);
    return json::Value(held + "\n" + notes);
  }
  return json::Value(notes);
}

}  // namespace

Result<void> check_evidence(std::string_view evidence, std::string_view raw_text) {
  // The blank test is needed because find reports an empty text at position 0 of any text, so
  // empty evidence would otherwise always count as found.
  if (platform::is_blank(evidence) || raw_text.find(evidence) == std::string_view::npos) {
    return fail(kNoEvidence);
  }
  return {};
}

// May return a failure after the status, the fields or the name have already changed, so a caller
// must drop the entity when this fails. For a creation, the id and category must be set
// beforehand.
Result<void> apply_proposed_entity(Entity& entity, const ProposedEntity& proposed, std::string_view raw_text) {
  if (auto r = check_evidence(proposed.evidence, raw_text); !r) return r;
  if (auto r = domain::check_proposal_text(proposed.name, 500); !r) return r;
  if (!domain::is_proposal_entity_type(proposed.type) || proposed.attributes.size() > kMaxAttributes ||
      platform::count_chars(proposed.notes) > kMaxNotesChars) {
    return fail(kBadEntity);
  }
  // Applies to updates only; a creation has no id, and its category was taken from the proposed
  // type.
  if (proposed.id && domain::normalise_entity_type(entity.category) != proposed.type) return fail(kTypeChange);
  entity.status = proposed.status;
  // Must stay ahead of the line that sets the name: the removal has to be asked for under the
  // entity's current name, and a proposed rename must not supply the name that is looked for.
  if (auto r = remove_attributes(entity, proposed, raw_text); !r) return r;
  entity.name = std::string(platform::trim_white_space(proposed.name));

  // Works on a copy because the proposal is read-only. Notes are merged in as one more attribute,
  // so they pass the same value test and the same refusal to overwrite a SECRET field as the
  // others.
  json::Object attributes = proposed.attributes;
  if (!proposed.notes.empty()) attributes.insert("notes", notes_value(entity, proposed.notes));
  for (json::Member& member : attributes) {
    if (!accepted_attribute(member.value)) return fail(kBadAttributeValue);
    if (Field* field = first_field(entity, member.key)) {
      if (field->privacy == "SECRET") return fail(kSecretOverwrite);
      // The type is read before the value is moved away; the other order would label an emptied
      // value. Only the type and the value change here, so the field keeps its id, privacy and
      // searchable flag.
      field->value_type = value_type_of(member.value);
      field->value = std::move(member.value);
      continue;
    }
    Field field;
    field.id = domain::new_record_id();
    field.entity_id = entity.id;
    field.key = member.key;
    field.value_type = value_type_of(member.value);
    field.value = std::move(member.value);
    field.privacy = "PRIVATE";
    field.searchable = true;
    entity.fields.push_back(std::move(field));
  }
  return {};
}

namespace {

// One application's working state: the copy being changed, the indexes
// over it, and the sets the rules fill. The indexes view texts of the
// input snapshot, of the proposal and of the working lists; the working
// lists get room for everything the proposal may add before any index
// views them, so none of those texts moves.
class Application {
 public:
  // The object keeps references to all three arguments and a view of the raw text, so they must
  // outlive it.
  Application(const Snapshot& input, const capture::Capture& capture, const capture::Proposal& proposal)
      : input_(input),
        raw_(capture.raw_text),
        capture_(capture),
        proposal_(proposal),
        input_index_(input.entities) {}

  // Can be called once, as it moves the working copy and the touched ids out. The order of the
  // steps is part of the rules: resolve needs the deletion sets and the new ids filled, and the
  // finance actions run against the final entities.
  Result<AppliedProposal> run() {
    Result<DeletionPlan> plan = plan_proposal_deletions(input_, input_index_, raw_, proposal_);
    if (!plan) return plan.take_error();
    plan_ = std::move(*plan);
    copy_without_deletions();
    collect_deletion_touches();
    // Read once and before the first creation, so all records stamped in this run carry the same
    // text.
    time_ = domain::now_rfc3339();
    if (auto r = create_entities(); !r) return r.take_error();
    if (auto r = update_entities(); !r) return r.take_error();
    if (auto r = create_relations(); !r) return r.take_error();
    if (auto r = create_events(); !r) return r.take_error();
    if (auto r = apply_finance_actions(working_, proposal_.finance_actions, capture_); !r) return r.take_error();
    // The ledger has just been validated against these same entities.
    if (auto r = validate_snapshot_with_valid_ledger(working_); !r) return r.take_error();
    // unique drops only neighbours that are equal, so the ids must be ordered first: b, a, b
    // becomes a, b, b and then a, b.
    domain::order_ids(touched_);
    touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
    return AppliedProposal{std::move(working_), std::move(touched_)};
  }

 private:
  // Names each member of Snapshot by hand. A member added to Snapshot must be copied here as well,
  // or confirming a proposal would drop it from the vault; the build checks in collections.hpp do
  // not watch this function.
  void copy_without_deletions() {
    for (const std::string& id : plan_.entity_ids) deleted_entities_.insert(id);
    for (const std::string& id : plan_.relation_ids) deleted_relations_.insert(id);
    for (const std::string& id : plan_.event_ids) deleted_events_.insert(id);
    const size_t finance = proposal_.finance_actions.size();
    working_.ledger_accounts.reserve(input_.ledger_accounts.size() + finance);
    working_.ledger_accounts = input_.ledger_accounts;
    working_.transactions.reserve(input_.transactions.size() + finance);
    working_.transactions.insert(working_.transactions.end(), input_.transactions.begin(),
                                 input_.transactions.end());
    working_.allocation_rules = input_.allocation_rules;
    working_.finance_records = input_.finance_records;
    working_.opaque_records = input_.opaque_records;
    working_.revision = input_.revision;
    working_.captures = input_.captures;
    working_.proposals = input_.proposals;
    working_.ai_config = input_.ai_config;
    working_.cloud_session = input_.cloud_session;
    copy_kept(input_.entities, working_.entities, deleted_entities_, proposal_.entities_to_create.size());
    copy_kept(input_.relations, working_.relations, deleted_relations_, proposal_.relations_to_create.size());
    copy_kept(input_.events, working_.events, deleted_events_, proposal_.events_to_create.size());
  }

  template <class Record>
  static void copy_kept(const std::vector<Record>& from, std::vector<Record>& to, const platform::FlatIdSet& gone,
                        size_t room) {
    // Room for the proposal's additions is taken before the first copy. A short string keeps its
    // text inside the record, so a later reallocation would leave dangling the views the indexes
    // hold. With 100 relations, 3 deleted and 5 proposed, there is room for 105, and at most 102
    // are used.
    to.reserve(from.size() + room);
    if (gone.empty()) {
      to.insert(to.end(), from.begin(), from.end());
      return;
    }
    for (const Record& record : from) {
      if (!gone.contains(record.id)) to.push_back(record);
    }
  }

  // Walks the input, not the working copy, because the deleted relations and events are already
  // missing from the copy while their owners and ends still have to be reported.
  void collect_deletion_touches() {
    touched_ = plan_.entity_ids;
    if (!deleted_relations_.empty()) {
      for (const Relation& r : input_.relations) {
        if (!deleted_relations_.contains(r.id)) continue;
        touched_.push_back(r.source_id);
        touched_.push_back(r.target_id);
      }
    }
    if (!deleted_events_.empty()) {
      for (const Event& e : input_.events) {
        if (deleted_events_.contains(e.id)) touched_.push_back(e.entity_id);
      }
    }
  }

  // The reference table: a surviving, non-secret entity of the input by its
  // id, or an entity created by this proposal by its ref.
  std::optional<std::string_view> resolve(std::string_view ref) const {
    // Stored ids are tried before refs. The view returned points into the input or into new_ids_,
    // both of which stay put for the whole run. During the creations only the refs of earlier
    // items are known.
    if (const Entity* e = input_index_.accessible(ref); e != nullptr && !deleted_entities_.contains(ref)) {
      return std::string_view(e->id);
    }
    if (const size_t* at = created_refs_.find(ref)) return std::string_view(new_ids_[*at]);
    return std::nullopt;
  }

  Result<void> create_entities() {
    const auto& items = proposal_.entities_to_create;
    if (items.empty()) return {};
    // Taken in full now, because resolve hands out views of these ids and growth would move them.
    new_ids_.reserve(items.size());
    // The stored entities whose key a creation proposes, with their types:
    // the namesake test looks at every stored entity, SECRET ones and those
    // this proposal deletes included.
    platform::FlatIdSet proposed_keys;
    // Filled completely before the pairs below view its texts; adding a key later could move them.
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const ProposedEntity& item : items) keys.push_back(domain::name_key(item.name));
    for (const std::string& key : keys) proposed_keys.insert(key);
    std::vector<std::pair<std::string, std::string>> stored;
    for (const Entity& e : input_.entities) {
      // Runs for each stored entity, hence the quicker key. Only those with a proposed name are
      // kept, which leaves the loop over the items a short list to compare with.
      std::string key = quick_name_key(e.name);
      if (proposed_keys.contains(key))
        stored.emplace_back(std::move(key), domain::normalise_entity_type(e.category));
    }
    std::vector<std::pair<std::string_view, std::string_view>> created_pairs;

    for (size_t i = 0; i < items.size(); ++i) {
      const ProposedEntity& item = items[i];
      if (!item.ref) return fail(kNoRef);
      if (auto r = domain::check_proposal_text(*item.ref, 200); !r) return r;
      // A ref that already resolves, to a stored entity or an earlier item, would make later
      // references ambiguous. An id or an expected version belongs to an update.
      if (item.id || item.expected_updated_at || resolve(*item.ref)) return fail(kBadRef);
      const std::pair<std::string_view, std::string_view> pair{keys[i], item.type};
      // Name and type count together: "Visa" and " visa " of one type clash, while the same name
      // under two types is allowed.
      if (std::find(created_pairs.begin(), created_pairs.end(), pair) != created_pairs.end()) return fail(kNamesake);
      created_pairs.push_back(pair);
      for (const auto& [key, type] : stored) {
        if (key == keys[i] && type == item.type) return fail(kNamesake);
      }
      new_ids_.push_back(domain::new_record_id());
      // The map keeps the place in new_ids_ rather than the id, and resolve turns it back into a
      // view.
      created_refs_.try_emplace(*item.ref, new_ids_.size() - 1);
      touched_.push_back(new_ids_.back());

      Entity entity;
      entity.id = new_ids_.back();
      entity.template_id = domain::template_for_entity_type(item.type);
      entity.category = item.type;
      entity.privacy = "PRIVATE";
      entity.created_at = time_;
      entity.updated_at = time_;
      // Fills in the status, name and fields. It must follow the id above, which each new field
      // copies as its owner.
      if (auto r = apply_proposed_entity(entity, item, raw_); !r) return r;
      working_.entities.push_back(std::move(entity));
    }
    return {};
  }

  Result<void> update_entities() {
    const auto& items = proposal_.entities_to_update;
    if (items.empty()) return {};
    // Positions of the surviving stored entities; the ones created above
    // have fresh ids that no update can name.
    platform::FlatIdMap<size_t> working_index;
    working_index.reserve(working_.entities.size());
    // Updates neither add nor remove entities, so these positions hold for the whole loop.
    for (size_t i = 0; i < working_.entities.size(); ++i) working_index.try_emplace(working_.entities[i].id, i);
    platform::FlatIdSet updated;
    for (const ProposedEntity& item : items) {
      if (!item.id) return fail(kUpdateWithoutId);
      if (item.ref || !updated.insert(*item.id)) return fail(kBadUpdate);
      const size_t* at = working_index.find(*item.id);
      // An entity this proposal deletes is no longer in the copy and counts as missing. A SECRET
      // one gets the same answer.
      if (at == nullptr || working_.entities[*at].privacy == "SECRET") return fail(kUpdateMissing);
      Entity& entity = working_.entities[*at];
      // Compares texts, not instants: the same moment written with +00:00 in place of Z counts as
      // a change. The test must precede the new stamp set below.
      if (!item.expected_updated_at || *item.expected_updated_at != entity.updated_at) return fail(kUpdateStale);
      if (auto r = apply_proposed_entity(entity, item, raw_); !r) return r;
      entity.updated_at = time_;
      touched_.push_back(entity.id);
    }
    return {};
  }

  Result<void> create_relations() {
    const auto& items = proposal_.relations_to_create;
    if (items.empty()) return {};
    TextKeySet existing;
    existing.reserve(working_.relations.size() + items.size());
    // Built from the copy, so a link this proposal deletes may be proposed anew and gets a fresh
    // record.
    for (const Relation& r : working_.relations) existing.insert(link_key(r));
    TextKeySet proposed;
    for (const capture::ProposedRelation& item : items) {
      if (auto r = check_evidence(item.evidence, raw_); !r) return r;
      const std::optional<std::string_view> source = resolve(item.from);
      if (!source) return fail(kNoSource);
      const std::optional<std::string_view> target = resolve(item.to);
      if (!target) return fail(kNoTarget);
      const TextKey key{{*source, item.type, *target, {}}};
      // The insert fails when the same link was proposed twice, which is an error. A link that is
      // merely stored already is not: no record is added, but both ends still count as touched.
      if (!proposed.insert(key) || *source == *target || !is_relation_type(item.type)) return fail(kBadRelation);
      if (!existing.contains(key)) {
        working_.relations.push_back(Relation{domain::new_record_id(), std::string(*source), item.type,
                                              std::string(*target), item.note, "PRIVATE", time_});
        // The key views the record just added, which is why the list must not reallocate.
        existing.insert(link_key(working_.relations.back()));
      }
      touched_.emplace_back(*source);
      touched_.emplace_back(*target);
    }
    return {};
  }

  Result<void> create_events() {
    const auto& items = proposal_.events_to_create;
    if (items.empty()) return {};
    // An event is the same as a stored one only when the stored one has a
    // policy, equal to the proposed one.
    TextKeySet existing;
    // Reads the policy without a test, so it may be called only for an event that has one. A
    // missing due date becomes an empty text and so matches a proposed empty one.
    auto event_key = [](const Event& e) {
      const std::string_view due = e.due_at ? std::string_view(*e.due_at) : std::string_view();
      return TextKey{{e.entity_id, e.type, due, *e.policy}};
    };
    for (const Event& e : working_.events) {
      if (e.policy) existing.insert(event_key(e));
    }
    for (const capture::ProposedEvent& item : items) {
      if (auto r = check_evidence(item.evidence, raw_); !r) return r;
      if (std::find(kProposalEventTypes.begin(), kProposalEventTypes.end(), item.type) ==
          kProposalEventTypes.end()) {
        return fail(kBadEventType);
      }
      if (auto r = domain::check_due_date_precision(item.due_at, item.precision); !r) return r;
      const std::optional<std::string_view> owner = resolve(item.entity_ref);
      if (!owner) return fail(kNoEventEntity);
      // Precision and note are not part of the identity, so a proposal that differs only in those
      // adds nothing. Unlike a repeated relation, a repeated event is no error: the first joins
      // the set and the second is skipped.
      if (!existing.contains(TextKey{{*owner, item.type, item.due_at, item.policy}})) {
        Event event;
        event.id = domain::new_record_id();
        event.entity_id = std::string(*owner);
        event.type = item.type;
        // An empty due date stays absent in the record instead of being stored as an empty text,
        // and precision "unknown" likewise leaves due_precision unset and gives the status
        // UNKNOWN.
        if (!item.due_at.empty()) event.due_at = item.due_at;
        if (item.precision != "unknown") event.due_precision = item.precision;
        event.policy = item.policy;
        event.status = item.precision == "unknown" ? "UNKNOWN" : "UPCOMING";
        event.note = item.note;
        working_.events.push_back(std::move(event));
        existing.insert(event_key(working_.events.back()));
      }
      touched_.emplace_back(*owner);
    }
    return {};
  }

  const Snapshot& input_;
  std::string_view raw_;
  const capture::Capture& capture_;
  const capture::Proposal& proposal_;
  EntityIndex input_index_;
  DeletionPlan plan_;
  platform::FlatIdSet deleted_entities_, deleted_relations_, deleted_events_;
  Snapshot working_;
  std::string time_;
  // In the order of the steps and with repeats, until run sorts it.
  std::vector<std::string> touched_;
  std::vector<std::string> new_ids_;          // room reserved: views of them stay valid
  platform::FlatIdMap<size_t> created_refs_;  // ref -> place in new_ids_
};

// A list exactly at its limit passes: 20 entities to create are accepted, 21 are not.
bool over_limits(const capture::Proposal& p) {
  return p.entities_to_create.size() > kMaxEntitiesToCreate || p.entities_to_update.size() > kMaxEntitiesToUpdate ||
         p.relations_to_create.size() > kMaxRelationsToCreate || p.events_to_create.size() > kMaxEventsToCreate ||
         p.uncertainty.size() > kMaxUncertainty || p.entities_to_delete.size() > kMaxEntitiesToDelete ||
         p.relations_to_delete.size() > kMaxRelationsToDelete || p.events_to_delete.size() > kMaxEventsToDelete;
}

// Uncertainty alone makes a proposal non-empty, so one that only records doubts goes through the
// whole run and comes back with its records unchanged.
bool is_empty(const capture::Proposal& p) {
  return p.entities_to_create.empty() && p.entities_to_update.empty() && p.relations_to_create.empty() &&
         p.events_to_create.empty() && p.entities_to_delete.empty() && p.relations_to_delete.empty() &&
         p.events_to_delete.empty() && p.uncertainty.empty() && p.finance_actions.empty();
}

}  // namespace

Result<AppliedProposal> apply_proposal(const Snapshot& snapshot, const capture::Capture& capture,
                                       const capture::Proposal& proposal) {
  // Both tests come before Application is built, so an oversized or empty proposal costs no index
  // and no copy of the vault.
  if (over_limits(proposal)) return fail(kTooLarge);
  if (is_empty(proposal)) return fail(kEmpty);
  return Application(snapshot, capture, proposal).run();
}

}  // namespace tarnu::vault
