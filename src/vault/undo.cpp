#include "vault/undo.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "domain/checks.hpp"
#include "domain/defaults.hpp"
#include "ledger/reversal.hpp"
#include "platform/flat_id_set.hpp"
#include "vault/validation.hpp"

namespace tarnu::vault {
namespace {

constexpr const char* kCannotUndo = "这次变更不能撤销";
constexpr const char* kSavedSince = "记忆库已有新的操作，不能覆盖后续变更；请用新提案修正";
constexpr const char* kTransactionMissing = "原流水缺失";
constexpr const char* kCaptureMissing = "原文缺失";

// The counter-booking of a transaction the proposal booked: the reversal of
// a plain booking; for a reversal the proposal booked, the reversed
// booking's effect once more (a copy with negated legs, no reversalOf and no
// source), since a reversal of a reversal is refused.
Result<ledger::Transaction> counter_booking(const ledger::Transaction& booked) {
  if (!booked.reversal_of) {
    return ledger::build_reversal(booked, domain::new_record_id(), domain::new_record_id(), booked.occurred_at);
  }
  ledger::Transaction plain = booked;
  plain.reversal_of.reset();
  Result<ledger::Transaction> counter =
      ledger::build_reversal(plain, domain::new_record_id(), domain::new_record_id(), booked.occurred_at);
  if (!counter) return counter;
  counter->reversal_of.reset();
  counter->note = booked.note;
  return counter;
}

Result<void> book_counters(Snapshot& working, const Snapshot& snapshot, const std::vector<std::string>& ids) {
  platform::FlatIdMap<const ledger::Transaction*> by_id;
  by_id.reserve(snapshot.transactions.size());
  for (const ledger::Transaction& t : snapshot.transactions) by_id.try_emplace(t.id, &t);
  std::vector<const ledger::Transaction*> booked;
  booked.reserve(ids.size());
  for (const std::string& id : ids) {
    const ledger::Transaction* const* t = by_id.find(id);
    if (t == nullptr) return fail(kTransactionMissing);
    booked.push_back(*t);
  }
  // A booking and its reversal both made by the proposal cancel out already:
  // countering one would leave money behind, countering both would reverse
  // the booking twice.
  platform::FlatIdSet own, cancelled;
  for (const std::string& id : ids) own.insert(id);
  for (const ledger::Transaction* t : booked) {
    if (t->reversal_of && own.contains(*t->reversal_of)) {
      cancelled.insert(t->id);
      cancelled.insert(*t->reversal_of);
    }
  }
  for (const ledger::Transaction* t : booked) {
    if (cancelled.contains(t->id)) continue;
    Result<ledger::Transaction> counter = counter_booking(*t);
    if (!counter) return counter.take_error();
    working.transactions.push_back(std::move(*counter));
  }
  return {};
}

// An opened account stays, archived, while a transaction books on it or an
// account that stays names it as its parent; otherwise every account under
// its id goes. Staying is settled first, since a parent's fate depends on
// its children's.
void settle_accounts(Snapshot& working, const std::vector<std::string>& ids) {
  platform::FlatIdSet used;
  for (const ledger::Transaction& t : working.transactions) {
    for (const ledger::Leg& leg : t.legs) used.insert(leg.account_id);
  }
  std::vector<std::string> removed_ids;
  for (const std::string& id : ids) {
    if (!used.contains(id)) removed_ids.push_back(id);
  }
  platform::FlatIdSet removed;
  for (const std::string& id : removed_ids) removed.insert(id);
  // A removed account's staying child keeps it; keeping it may keep its own
  // parent in turn, so the walk repeats until nothing changes.
  for (;;) {
    std::vector<std::string> kept;
    for (const ledger::Account& a : working.ledger_accounts) {
      if (removed.contains(a.id) || !a.parent_id || !removed.contains(*a.parent_id)) continue;
      kept.push_back(*a.parent_id);
    }
    if (kept.empty()) break;
    std::erase_if(removed_ids,
                  [&](const std::string& id) { return std::find(kept.begin(), kept.end(), id) != kept.end(); });
    removed.clear();
    for (const std::string& id : removed_ids) removed.insert(id);
  }
  for (const std::string& id : ids) {
    if (removed.contains(id)) continue;
    for (ledger::Account& a : working.ledger_accounts) {
      if (a.id == id) {
        a.archived = true;
        break;
      }
    }
  }
  std::erase_if(working.ledger_accounts, [&](const ledger::Account& a) { return removed.contains(a.id); });
}

// The entity ids the staying ledger names: accounts' entityRef, legs'
// projectId and resourceId, and order references. Views into `working`.
platform::FlatIdSet ledger_entity_refs(const Snapshot& working) {
  platform::FlatIdSet refs;
  for (const ledger::Account& a : working.ledger_accounts) {
    if (a.entity_ref) refs.insert(*a.entity_ref);
  }
  for (const ledger::Transaction& t : working.transactions) {
    for (const ledger::Leg& leg : t.legs) {
      if (leg.project_id) refs.insert(*leg.project_id);
      if (leg.resource_id) refs.insert(*leg.resource_id);
    }
    if (t.refs && t.refs->order_id) refs.insert(*t.refs->order_id);
  }
  return refs;
}

// Removes every record named in `before` or `after` (but those `keep`
// spares) and appends the `before` records at the end, in their order.
template <class Record, class Keep>
void restore(std::vector<Record>& list, const std::vector<Record>& before, const std::vector<Record>& after,
             Keep keep) {
  platform::FlatIdSet named;
  for (const Record& r : before) named.insert(r.id);
  for (const Record& r : after) named.insert(r.id);
  std::erase_if(list, [&](const Record& r) { return named.contains(r.id) && !keep(r); });
  list.insert(list.end(), before.begin(), before.end());
}

}  // namespace

Result<ConfirmedProposal> undo_confirmed_proposal(const Snapshot& snapshot, std::string_view proposal_id) {
  const capture::ProposalRecord* record = nullptr;
  for (const capture::ProposalRecord& r : snapshot.proposals) {
    if (r.id == proposal_id && r.status == "CONFIRMED") {
      record = &r;
      break;
    }
  }
  if (record == nullptr || !record->undo) return fail(kCannotUndo);
  const capture::ProposalUndo& undo = *record->undo;
  if (undo.applied_revision != snapshot.revision) return fail(kSavedSince);

  Snapshot working = snapshot;
  // The ledger first: which of the created entities stay depends on what
  // the ledger still names once the counter-bookings are made.
  if (auto r = book_counters(working, snapshot, undo.transaction_ids); !r) return r.take_error();
  settle_accounts(working, undo.account_ids);

  const platform::FlatIdSet named_by_ledger = ledger_entity_refs(working);
  platform::FlatIdSet restored;
  for (const domain::Entity& e : undo.before.entities) restored.insert(e.id);
  restore(working.entities, undo.before.entities, undo.after.entities,
          [&](const domain::Entity& e) { return !restored.contains(e.id) && named_by_ledger.contains(e.id); });
  const auto none = [](const auto&) { return false; };
  restore(working.relations, undo.before.relations, undo.after.relations, none);
  restore(working.events, undo.before.events, undo.after.events, none);

  const bool ledger_effect = !undo.account_ids.empty() || !undo.transaction_ids.empty();
  const std::string status = ledger_effect ? "DISMISSED" : "PENDING";
  const uint64_t applied_revision = undo.applied_revision;
  std::vector<std::string> created;
  for (const domain::Entity& e : undo.after.entities) created.push_back(e.id);

  capture::ProposalRecord* undone = find_proposal(working.proposals, proposal_id);
  undone->status = status;
  undone->entity_ids.clear();
  undone->undo.reset();
  undone->base_revision = applied_revision + 1;
  capture::Capture* capture = nullptr;
  for (capture::Capture& c : working.captures) {
    if (c.id == undone->capture_id) {
      capture = &c;
      break;
    }
  }
  if (capture == nullptr) return fail(kCaptureMissing);
  capture->status = status;
  if (auto r = validate_snapshot(working); !r) return r.take_error();

  platform::FlatIdSet held;
  held.reserve(working.entities.size());
  for (const domain::Entity& e : working.entities) held.insert(e.id);
  std::vector<std::string> unlink;
  for (const std::string& id : created) {
    if (!held.contains(id)) unlink.push_back(id);
  }
  return ConfirmedProposal{std::move(working), std::move(unlink)};
}

}  // namespace tarnu::vault
