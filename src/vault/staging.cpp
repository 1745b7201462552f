/*
 * Ties a model's proposal to the vault's current state and keeps it as a record that later
 * requests are measured against. Staging binds the targets, dry-runs the result and only then
 * touches the snapshot. Revising compares new content with the stored content, dry-runs it and
 * replaces it. Entity versions recorded at binding are what the later comparison relies on, so
 * binding must come first.
 */
#include "vault/staging.hpp"

#include <optional>

#include "domain/checks.hpp"
#include "domain/defaults.hpp"
#include "vault/application.hpp"
#include "vault/confirmation.hpp"
#include "vault/entity_index.hpp"

namespace tarnu::vault {

using capture::Proposal;
using capture::ProposalRecord;
using capture::ProposedEntity;
using capture::ProposedRemoval;

namespace {

constexpr std::string_view kPending = "PENDING";

// Binds one target: the entity must exist and not be SECRET, and a version
// the model sent must be the entity's current one.
Result<void> bind_target(const EntityIndex& entities, const std::optional<std::string>& id,
                         std::optional<std::string>& expected_updated_at, std::string_view missing,
                         std::string_view stale) {
  // An absent id takes the same path as an unknown one and gives the `missing` message.
  const domain::Entity* entity = id ? entities.accessible(*id) : nullptr;
  if (entity == nullptr) return fail(missing);
  if (expected_updated_at && *expected_updated_at != entity->updated_at) return fail(stale);
  // Recorded even when the model sent no version, so later checks can compare by plain equality.
  expected_updated_at = entity->updated_at;
  return {};
}

// Attributes dropped inside an update count as a removal too, so such an update also falls under
// the revision check.
bool removes_anything(const Proposal& p) {
  if (!p.entities_to_delete.empty() || !p.relations_to_delete.empty() || !p.events_to_delete.empty()) return true;
  for (const ProposedEntity& update : p.entities_to_update) {
    if (!update.attributes_to_remove.empty()) return true;
  }
  return false;
}

bool staged_removal(const std::vector<ProposedRemoval>& staged, const ProposedRemoval& item) {
  for (const ProposedRemoval& s : staged) {
    // Versions compare as optionals: a staged removal without a version matches only a submitted
    // one without a version.
    if (s.id == item.id && s.expected_updated_at == item.expected_updated_at) return true;
  }
  return false;
}

const capture::Capture* find_capture(const Snapshot& snapshot, std::string_view id) {
  for (const capture::Capture& c : snapshot.captures) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace

Result<void> bind_proposal_targets(const Snapshot& snapshot, Proposal& proposal) {
  // Whatever flag came with the proposal is overwritten, so staged content starts out unreviewed.
  proposal.numbers_reviewed = false;
  const EntityIndex entities(snapshot.entities);
  for (ProposedEntity& update : proposal.entities_to_update) {
    if (auto r = bind_target(entities, update.id, update.expected_updated_at, "待更新实体不存在",
                             "记忆已变化，请重新解析");
        !r) {
      return r;
    }
  }
  for (ProposedRemoval& removal : proposal.entities_to_delete) {
    const std::optional<std::string> id = removal.id;
    if (auto r = bind_target(entities, id, removal.expected_updated_at, "待删除实体不存在",
                             "待删除记忆已变化，请重新解析");
        !r) {
      return r;
    }
  }
  return {};
}

Result<void> check_proposal_targets(const Snapshot& snapshot, const ProposalRecord& record,
                                    const Proposal& proposal) {
  // Staged at revision 7, a record carries 8: a removal passes while the snapshot is at 8 and is
  // refused at 9.
  if (removes_anything(proposal) && record.base_revision != snapshot.revision) {
    return fail("记忆库已变化，请重新解析后确认删除");
  }
  const Proposal& staged = record.content;
  for (const ProposedEntity& update : proposal.entities_to_update) {
    const ProposedEntity* match = nullptr;
    for (const ProposedEntity& s : staged.entities_to_update) {
      if (s.id == update.id) {
        match = &s;
        break;
      }
    }
    if (match == nullptr) return fail("修改目标已变化，请重新解析");
    if (match->expected_updated_at != update.expected_updated_at) return fail("提案版本已变化，请重新解析");
  }
  // Each submitted removal must be among the staged ones, not the reverse: a request may drop
  // staged removals but cannot add any.
  const std::pair<const std::vector<ProposedRemoval>*, const std::vector<ProposedRemoval>*> lists[] = {
      {&proposal.entities_to_delete, &staged.entities_to_delete},
      {&proposal.relations_to_delete, &staged.relations_to_delete},
      {&proposal.events_to_delete, &staged.events_to_delete},
  };
  for (const auto& [submitted, staged_list] : lists) {
    for (const ProposedRemoval& item : *submitted) {
      if (!staged_removal(*staged_list, item)) return fail("删除目标或版本已变化，请重新解析");
    }
  }
  return {};
}

Result<std::string> stage_proposal(Snapshot& snapshot, std::string_view capture_id, Proposal proposal,
                                   std::string_view provider) {
  const capture::Capture* capture = find_pending_capture(snapshot.captures, capture_id);
  if (capture == nullptr) return fail("原始输入不存在或已处理");
  if (auto r = bind_proposal_targets(snapshot, proposal); !r) return r.take_error();
  // Only the error matters here; the applied result is discarded.
  if (auto r = apply_proposal(snapshot, *capture, proposal); !r) return r.take_error();

  // Runs before the new record is appended, which would otherwise be dismissed as well.
  for (ProposalRecord& record : snapshot.proposals) {
    if (record.capture_id == capture->id && record.status == kPending) record.status = "DISMISSED";
  }
  ProposalRecord record;
  record.id = domain::new_record_id();
  record.capture_id = capture->id;
  record.status = std::string(kPending);
  record.content = std::move(proposal);
  record.provider = std::string(provider);
  record.created_at = domain::now_rfc3339();
  record.base_revision = snapshot.revision + 1;
  // Copied out first, because the next line moves the record away.
  std::string id = record.id;
  snapshot.proposals.push_back(std::move(record));
  return id;
}

Result<void> revise_proposal(Snapshot& snapshot, std::string_view record_id, Proposal content) {
  ProposalRecord* record = find_pending_proposal(snapshot.proposals, record_id);
  if (record == nullptr) return fail("提案不存在或已处理");
  const capture::Capture* capture = find_capture(snapshot, record->capture_id);
  if (capture == nullptr || capture->status != kPending) return fail("原文已处理");
  // Compared with the content last accepted, so a target dropped in one revision cannot return in
  // a later one.
  if (auto r = check_proposal_targets(snapshot, *record, content); !r) return r;
  if (auto r = apply_proposal(snapshot, *capture, content); !r) return r.take_error();
  // Not bound again: the check has just matched the update and removal versions to the stored
  // ones.
  record->content = std::move(content);
  record->base_revision = snapshot.revision + 1;
  return {};
}

}  // namespace tarnu::vault
