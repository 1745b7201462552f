/*
 * Confirms a staged proposal by building a whole new vault value next to the input and answering
 * it only when the last check has passed. Control runs from the record lookup through the content
 * source, the target and capture checks, the application and the amount check to the undo data.
 * That data comes from comparing the two vaults, not from reading the proposal, so side effects
 * such as cascaded removals are recorded too. Status changes come after the comparison and
 * validation comes last, so a refusal at any step leaves the caller with the untouched input.
 */
#include "vault/confirmation.hpp"

#include "platform/flat_id_set.hpp"
#include "vault/application.hpp"
#include "vault/finance_actions.hpp"
#include "vault/staging.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kNoProposal = "提案不存在";
constexpr const char* kWithdrawn = "提案已撤回";
constexpr const char* kCaptureHandled = "原文已处理";

// Appends to `out`, in the order of `from`, every record of `from` that
// `other` does not hold under its id with an equal JSON value. The values of
// `other` are built only for records whose ids match.
template <class Record>
void changed_records(const std::vector<Record>& from, const std::vector<Record>& other, std::vector<Record>& out) {
  // Points into `other`, which must stay put during the comparison. Where an id repeats,
  // try_emplace keeps the first record.
  platform::FlatIdMap<const Record*> by_id;
  by_id.reserve(other.size());
  for (const Record& r : other) by_id.try_emplace(r.id, &r);
  for (const Record& r : from) {
    // No match means the record exists on this side only, so it was removed or added, depending on
    // the direction of the call.
    const Record* const* match = by_id.find(r.id);
    // Records untouched by the proposal are equal as structs; their JSON
    // values are compared only where the structs differ.
    if (match != nullptr && (**match == r || json::record_to_value(**match) == json::record_to_value(r))) continue;
    out.push_back(r);
  }
}

// Ids found only in `after`, in its order. A record that kept its id but changed its content is
// not reported.
template <class Record>
std::vector<std::string> new_ids(const std::vector<Record>& after, const std::vector<Record>& before) {
  platform::FlatIdSet held;
  held.reserve(before.size());
  for (const Record& r : before) held.insert(r.id);
  std::vector<std::string> ids;
  for (const Record& r : after) {
    if (!held.contains(r.id)) ids.push_back(r.id);
  }
  return ids;
}

}  // namespace

// The pointer leads into `records` and is void once the vector grows or is moved from.
capture::ProposalRecord* find_proposal(std::vector<capture::ProposalRecord>& records, std::string_view id) {
  for (capture::ProposalRecord& r : records) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

const capture::ProposalRecord* find_proposal(const std::vector<capture::ProposalRecord>& records,
                                             std::string_view id) {
  for (const capture::ProposalRecord& r : records) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Passes over records with the id in another status, where find_proposal would stop at the first
// of them.
capture::ProposalRecord* find_pending_proposal(std::vector<capture::ProposalRecord>& records, std::string_view id) {
  for (capture::ProposalRecord& r : records) {
    if (r.id == id && r.status == "PENDING") return &r;
  }
  return nullptr;
}

capture::Capture* find_pending_capture(std::vector<capture::Capture>& captures, std::string_view id) {
  for (capture::Capture& c : captures) {
    if (c.id == id && c.status == "PENDING") return &c;
  }
  return nullptr;
}

const capture::Capture* find_pending_capture(const std::vector<capture::Capture>& captures, std::string_view id) {
  for (const capture::Capture& c : captures) {
    if (c.id == id && c.status == "PENDING") return &c;
  }
  return nullptr;
}

// Runs each list in both directions. With entities A and B before, and an edited A and a new C
// after, the first call yields the old A and B, the second the new A and C. An edited record thus
// lands on both sides, a removed one only in `before`, an added one only in `after`.
GraphChange graph_change(const Snapshot& before, const Snapshot& after) {
  GraphChange c;
  changed_records(before.entities, after.entities, c.before.entities);
  changed_records(after.entities, before.entities, c.after.entities);
  changed_records(before.relations, after.relations, c.before.relations);
  changed_records(after.relations, before.relations, c.after.relations);
  changed_records(before.events, after.events, c.before.events);
  changed_records(after.events, before.events, c.after.events);
  return c;
}

Result<ConfirmedProposal> confirm_staged_proposal(const Snapshot& snapshot, std::string_view proposal_id,
                                                  const capture::Proposal& content) {
  // Capturing by reference is enough, since the source is called before this function returns. The
  // copy is made only if the content is asked for.
  return confirm_staged_proposal(snapshot, proposal_id, [&]() -> Result<capture::Proposal> { return content; });
}

Result<ConfirmedProposal> confirm_staged_proposal(const Snapshot& snapshot, std::string_view proposal_id,
                                                  const ProposalSource& source) {
  const capture::ProposalRecord* record = find_proposal(snapshot.proposals, proposal_id);
  // A second confirmation is harmless: the vault as it is, nothing to save.
  if (record != nullptr && record->status == "CONFIRMED") return ConfirmedProposal{snapshot, {}, false};
  // Runs before the missing record is reported, so an error of the source wins over kNoProposal.
  Result<capture::Proposal> submitted = source();
  if (!submitted.ok()) return submitted.take_error();
  const capture::Proposal& content = *submitted;
  if (record == nullptr) return fail(kNoProposal);
  if (record->status != "PENDING") return fail(kWithdrawn);
  if (auto r = check_proposal_targets(snapshot, *record, content); !r) return r.take_error();

  const capture::Capture* pending = find_pending_capture(snapshot.captures, record->capture_id);
  if (pending == nullptr) return fail(kCaptureHandled);

  Result<AppliedProposal> applied = apply_proposal(snapshot, *pending, content);
  if (!applied) return applied.take_error();
  // Compared with the input vault, not the applied one. A refusal here simply drops the applied
  // copy.
  if (auto r = check_finance_amounts(snapshot, *pending, content); !r) return r.take_error();
  // Takes only the snapshot out of `applied`; its entity_ids are still needed for the record
  // below.
  Snapshot next = std::move(applied->snapshot);

  GraphChange change = graph_change(snapshot, next);
  capture::ProposalUndo undo;
  undo.account_ids = new_ids(next.ledger_accounts, snapshot.ledger_accounts);
  undo.transaction_ids = new_ids(next.transactions, snapshot.transactions);
  // One above the input's revision: a proposal confirmed on revision 7 records 8.
  undo.applied_revision = snapshot.revision + 1;
  undo.before = std::move(change.before);
  undo.after = std::move(change.after);

  const std::string capture_id = record->capture_id;  // `record` points into the input
  // Must come before the new undo is stored, or it would wipe that as well. Afterwards at most one
  // record carries undo data.
  for (capture::ProposalRecord& r : next.proposals) r.undo.reset();
  // Not tested for null: this relies on apply_proposal carrying the record found above over into
  // its snapshot.
  capture::ProposalRecord* confirmed = find_proposal(next.proposals, proposal_id);
  confirmed->status = "CONFIRMED";
  // Replaces the staged content, so the record shows what was really applied, edits included.
  confirmed->content = content;
  confirmed->entity_ids = std::move(applied->entity_ids);
  confirmed->undo = std::move(undo);
  for (capture::Capture& c : next.captures) {
    if (c.id == capture_id) {
      c.status = "CONFIRMED";
      break;
    }
  }
  // Placed after the last change to `next`, so the new statuses and the undo data are in what it
  // sees.
  if (auto r = validate_snapshot(next); !r) return r.take_error();

  std::vector<std::string> unlink;
  unlink.reserve(content.entities_to_delete.size());
  for (const capture::ProposedRemoval& removal : content.entities_to_delete) unlink.push_back(removal.id);
  // `changed` keeps its default of true, which tells the caller to save.
  return ConfirmedProposal{std::move(next), std::move(unlink)};
}

}  // namespace tarnu::vault
