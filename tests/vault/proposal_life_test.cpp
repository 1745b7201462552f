// The proposal life cycle through a vault that saves by the store's rules:
// stage, confirm and undo round trips with their revisions, the refusals of
// confirmation and undo, and the ledger side of an undo (counter-bookings,
// accounts archived or removed, balances back where they were).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "ledger/amounts.hpp"
#include "memory_vault.hpp"
#include "vault/confirmation.hpp"
#include "vault/staging.hpp"
#include "vault/undo.hpp"

namespace tarnu::vault::testing {
namespace {

using capture::Proposal;

// The answer whenever a record has no undo data to work with: an unknown id, a confirmation
// followed by another one, or one already undone.
const std::string kCannotUndo = "这次变更不能撤销";
const std::string kSavedSince = "记忆库已有新的操作，不能覆盖后续变更；请用新提案修正";

// Every evidence phrase used by graph_proposal() and booking() is a literal part of this sentence.
// Changing its wording means changing those phrases too.
const std::string kRaw = "NAS 放在书房，新建 Backup 服务器，Backup 用 NAS，午饭 30 元";

// Stage, confirm and undo as the commands do them: read, the rule, save.
struct Life {
  MemoryVault vault;
  explicit Life(Snapshot s) : vault(std::move(s)) {}

  // Works on a copy of the stored snapshot, into which stage_proposal writes the record, and saves
  // that copy. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value; a failed staging gives an empty id, which callers can test.
  std::string stage(Proposal p, std::string capture_id = "cap-1") {
    Snapshot s = *vault.read_snapshot();
    Result<std::string> id = stage_proposal(s, capture_id, std::move(p), "local");
    EXPECT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(vault.write_snapshot(std::move(s), {}).ok());
    return id.ok() ? *id : std::string();
  }
  // The id must exist, as the lookup is dereferenced unchecked. The reference points into the
  // stored snapshot, which the next save replaces, so fetch the record again after a confirm or
  // undo.
  const capture::ProposalRecord& record(const std::string& id) {
    return *find_proposal(vault.stored().proposals, id);
  }
  // Confirms the content exactly as it was staged. The ids to unlink travel with the snapshot to
  // the save, since the save rules take both.
  Result<Snapshot> confirm(const std::string& id) {
    Result<ConfirmedProposal> c = confirm_staged_proposal(vault.stored(), id, record(id).content);
    if (!c) return c.take_error();
    return vault.write_snapshot(std::move(c->snapshot), c->unlink_ids);
  }
  // unlinked is an optional way out for the ids the undo wants unlinked; it is filled before the
  // save, so a test can see them even if the save refuses.
  Result<Snapshot> undo(const std::string& id, std::vector<std::string>* unlinked = nullptr) {
    Result<ConfirmedProposal> u = undo_confirmed_proposal(vault.stored(), id);
    if (!u) return u.take_error();
    if (unlinked != nullptr) *unlinked = u->unlink_ids;
    return vault.write_snapshot(std::move(u->snapshot), u->unlink_ids);
  }
};

Proposal graph_proposal() {
  Proposal p;
  // b is the proposal's own name for the new server, and the relation below uses it next to the
  // held id nas. The id the server has in the vault is read from the confirmed snapshot.
  p.entities_to_create = {creation("b", "Backup", "Server", "新建 Backup 服务器")};
  p.entities_to_update = {update("nas", kNasVersion, "NAS", "Server", "NAS 放在书房")};
  p.entities_to_update[0].attributes.insert("room", json::Value("书房"));
  p.relations_to_create = {link("b", "nas", "USES", "Backup 用 NAS")};
  return p;
}

ledger::Transaction lunch(std::string id, std::string account = "food") {
  ledger::Transaction t = make_spend(std::move(id), "30");
  // Leg 1 is the side the money goes to, so this is where a test sends the lunch to an account it
  // has just opened.
  t.legs[1].account_id = std::move(account);
  t.occurred_at = "2026-03-01";
  return t;
}

ledger::Action booking(ledger::Transaction t) { return ledger::LedgerAdd{std::move(t), "午饭 30 元"}; }

// The balance of every (account, asset) in minor units.
std::map<std::pair<std::string, std::string>, ledger::MinorUnits> balances(const Snapshot& s) {
  std::map<std::pair<std::string, std::string>, ledger::MinorUnits> out;
  for (const ledger::Transaction& t : s.transactions) {
    // Sums are whole minor units, so cancelling is exact. The amounts must parse, because the
    // result is dereferenced unchecked.
    for (const ledger::Leg& leg : t.legs) out[{leg.account_id, leg.money.asset}] += *ledger::parse_amount(leg.money);
  }
  // An account booked and booked back sums to 0 but still has an entry, while the starting vault
  // has none for it. Dropping zeros lets the two maps compare equal.
  std::erase_if(out, [](const auto& entry) { return entry.second == 0; });
  return out;
}

// Null stands for an account that is not there, which is how a test sees a removal. The pointer is
// good for as long as the snapshot it came from.
const ledger::Account* account(const Snapshot& s, std::string_view id) {
  for (const ledger::Account& a : s.ledger_accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

TEST(ProposalLife, GraphRoundTrip) {
  const Snapshot start = base_vault(kRaw);
  Life life(start);
  const std::string id = life.stage(graph_proposal());
  // The base vault is at revision 7 and each save adds one: 8 after staging, 9 after confirming,
  // 10 after the undo.
  ASSERT_EQ(life.vault.stored().revision, 8u);

  Result<Snapshot> confirmed = life.confirm(id);
  ASSERT_TRUE(confirmed.ok()) << confirmed.error();
  const capture::ProposalRecord& record = life.record(id);
  ASSERT_TRUE(record.undo.has_value());
  EXPECT_EQ(record.status, "CONFIRMED");
  EXPECT_EQ(record.undo->applied_revision, confirmed->revision);  // 9
  // The undo data holds what the proposal touched, not the whole vault. A created entity has no
  // earlier state, so the Backup appears in after and not in before.
  ASSERT_EQ(record.undo->before.entities.size(), 1u);
  EXPECT_EQ(record.undo->before.entities[0], start.entities[0]);  // the NAS as it was
  EXPECT_EQ(record.undo->after.entities.size(), 2u);              // the changed NAS and the Backup
  EXPECT_TRUE(record.undo->before.relations.empty());
  EXPECT_EQ(record.undo->after.relations.size(), 1u);
  EXPECT_TRUE(record.undo->account_ids.empty());
  EXPECT_EQ(confirmed->captures[0].status, "CONFIRMED");
  // Created entities are appended, so the Backup is the last one.
  const std::string backup_id = confirmed->entities.back().id;

  std::vector<std::string> unlinked;
  Result<Snapshot> undone = life.undo(id, &unlinked);
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(undone->revision, 10u);
  EXPECT_EQ(unlinked, std::vector<std::string>{backup_id});
  // The NAS has its former value and now stands last; the Backup and its
  // relation are gone.
  std::vector<domain::Entity> expected(start.entities.begin() + 1, start.entities.end());
  expected.push_back(start.entities[0]);
  EXPECT_EQ(undone->entities, expected);
  EXPECT_EQ(undone->relations, start.relations);
  const capture::ProposalRecord& back = life.record(id);
  EXPECT_EQ(back.status, "PENDING");
  EXPECT_EQ(undone->captures[0].status, "PENDING");
  EXPECT_FALSE(back.undo.has_value());
  EXPECT_TRUE(back.entity_ids.empty());
  // The record is now based on the vault the undo produced, revision 10, and no longer on the one
  // it was staged against.
  EXPECT_EQ(back.base_revision, undone->revision);

  // Undone to PENDING, it can be confirmed again.
  Result<Snapshot> again = life.confirm(id);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(life.record(id).status, "CONFIRMED");
}

TEST(ProposalLife, DeletionComesBackOnUndo) {
  const Snapshot start = base_vault("删除 NAS");
  Life life(start);
  Proposal p;
  p.entities_to_delete = {removal("nas", kNasVersion, "删除 NAS")};
  const std::string id = life.stage(p);
  Result<Snapshot> confirmed = life.confirm(id);
  ASSERT_TRUE(confirmed.ok()) << confirmed.error();
  // The relations of the base vault all have the NAS at one end, so deleting it empties the list.
  EXPECT_TRUE(confirmed->relations.empty());
  Result<Snapshot> undone = life.undo(id);
  ASSERT_TRUE(undone.ok()) << undone.error();
  // The relations return in their old order, whereas the restored NAS goes to the end of the
  // entities.
  EXPECT_EQ(undone->relations, start.relations);
  EXPECT_EQ(undone->entities.back(), start.entities[0]);
  EXPECT_EQ(undone->events.size(), start.events.size());
}

TEST(ProposalLife, ConfirmRefusals) {
  Snapshot s = base_vault(kRaw);
  Life life(s);
  const std::string id = life.stage(graph_proposal());
  const Snapshot staged = life.vault.stored();
  const Proposal& content = life.record(id).content;

  const auto message = [&](const Snapshot& snapshot, const std::string& record_id) {
    Result<ConfirmedProposal> r = confirm_staged_proposal(snapshot, record_id, content);
    return r.ok() ? std::string() : r.error();
  };
  EXPECT_EQ(message(staged, "nope"), "提案不存在");
  Snapshot dismissed = staged;
  // Edits a copy of the staged vault, so each refusal is tried alone and the stored vault stays
  // ready for the confirmation below.
  find_proposal(dismissed.proposals, id)->status = "DISMISSED";
  EXPECT_EQ(message(dismissed, id), "提案已撤回");
  Snapshot handled = staged;
  // The proposal itself is still pending here; the status of its capture is enough to refuse.
  handled.captures[0].status = "DISMISSED";
  EXPECT_EQ(message(handled, id), "原文已处理");

  // An already CONFIRMED record: the vault unchanged, nothing to unlink,
  // the first undo data kept.
  ASSERT_TRUE(life.confirm(id).ok());
  const Snapshot confirmed = life.vault.stored();
  Result<ConfirmedProposal> twice = confirm_staged_proposal(confirmed, id, content);
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_EQ(twice->snapshot, confirmed);
  EXPECT_TRUE(twice->unlink_ids.empty());
  EXPECT_FALSE(twice->changed);

  // The content is asked for only once the record is known not to be
  // confirmed: a repeated confirmation needs none, any other answers the
  // source's refusal before its own.
  int asked = 0;
  // Counts its calls and always refuses, so the test sees both whether the content was asked for
  // and whose refusal is answered.
  const ProposalSource refusing = [&]() -> Result<Proposal> {
    ++asked;
    return fail("no content");
  };
  Result<ConfirmedProposal> without = confirm_staged_proposal(confirmed, id, refusing);
  ASSERT_TRUE(without.ok()) << without.error();
  EXPECT_FALSE(without->changed);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(confirm_staged_proposal(staged, "nope", refusing).error(), "no content");
  EXPECT_EQ(confirm_staged_proposal(staged, id, refusing).error(), "no content");
  // One call for each of the two refusals above; the repeated confirmation made none.
  EXPECT_EQ(asked, 2);
  Result<ConfirmedProposal> first = confirm_staged_proposal(staged, id, content);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->changed);
}

TEST(ProposalLife, UndoRefusals) {
  Snapshot s = base_vault(kRaw);
  // The second proposal needs a capture of its own, because confirming the first one marks cap-1
  // as handled.
  s.captures.push_back({"cap-2", "新建 Mirror 服务器", "text", "2026-03-01T10:00:00+00:00", "PENDING"});
  Life life(s);
  const std::string first = life.stage(graph_proposal());
  ASSERT_TRUE(life.confirm(first).ok());

  // Any later save, a staging included, closes the undo.
  {
    // A second vault on a copy of the stored snapshot: the staging raises its revision from 9 to
    // 10, past the applied revision, while life stays as it was for the steps below.
    Life later(life.vault.stored());
    Proposal p;
    p.entities_to_create = {creation("m", "Mirror", "Server", "新建 Mirror 服务器")};
    later.stage(p, "cap-2");
    const Result<ConfirmedProposal> r = undo_confirmed_proposal(later.vault.stored(), first);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kSavedSince);
  }

  EXPECT_EQ(undo_confirmed_proposal(life.vault.stored(), "nope").error(), kCannotUndo);

  // A second confirmation clears the first one's undo data.
  Proposal p;
  p.entities_to_create = {creation("m", "Mirror", "Server", "新建 Mirror 服务器")};
  const std::string second = life.stage(p, "cap-2");
  ASSERT_TRUE(life.confirm(second).ok());
  // Only the latest confirmation can be undone. The first record stays confirmed but loses its
  // undo data, so it is refused for good and not merely for the later save.
  EXPECT_FALSE(life.record(first).undo.has_value());
  EXPECT_EQ(undo_confirmed_proposal(life.vault.stored(), first).error(), kCannotUndo);

  // The second undone once; a second undo has nothing left.
  ASSERT_TRUE(life.undo(second).ok());
  EXPECT_EQ(undo_confirmed_proposal(life.vault.stored(), second).error(), kCannotUndo);
}

struct LedgerCase {
  const char* what;
  std::vector<ledger::Action> actions;
  // How many transactions the undo adds to the ledger as it stands after the confirmation.
  size_t counter_bookings;
  std::map<std::string, std::optional<bool>> accounts;  // archived, or none when removed
};

ledger::Account opened(std::string id, std::string kind, std::optional<std::string> parent = std::nullopt) {
  ledger::Account a = make_account(std::move(id), std::move(kind));
  a.parent_id = std::move(parent);
  return a;
}

TEST(ProposalLife, LedgerUndoEndsDismissedWithBalancesRestored) {
  // An account opened by the proposal is removed when nothing that stays names it, and archived
  // otherwise. A transaction keeps its account, and an account that stays keeps its parent: meals
  // is archived for the sake of lunches in one case, and goes together with it when both are
  // unused.
  const std::vector<LedgerCase> cases = {
      {"a booking on a new account: reversed, the account archived",
       {ledger::AccountAdd{opened("meals", "EXPENSE")}, booking(lunch("t-new", "meals"))},
       1,
       {{"meals", true}}},
      {"only an opened account: removed",
       {ledger::AccountAdd{opened("meals", "EXPENSE")}},
       0,
       {{"meals", std::nullopt}}},
      {"a booking and its own reversal: no counter for either",
       {booking(lunch("t-new")), ledger::LedgerReverse{"t-new", "t-rev", "k-rev", "2026-03-02"}},
       0,
       {}},
      {"the reversal of an earlier booking: its effect booked again",
       {ledger::LedgerReverse{"tx-1", "t-rev", "k-rev", "2026-03-02"}},
       1,
       {}},
      {"a parent that a staying account names: archived, not removed",
       {ledger::AccountAdd{opened("meals", "EXPENSE")}, ledger::AccountAdd{opened("lunches", "EXPENSE", "meals")},
        booking(lunch("t-new", "lunches"))},
       1,
       {{"meals", true}, {"lunches", true}}},
      {"a parent and its child, both unused: both removed",
       {ledger::AccountAdd{opened("meals", "EXPENSE")}, ledger::AccountAdd{opened("lunches", "EXPENSE", "meals")}},
       0,
       {{"meals", std::nullopt}, {"lunches", std::nullopt}}},
  };
  for (const LedgerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot start = base_vault(kRaw);
    Life life(start);
    Proposal p;
    p.finance_actions = c.actions;
    const std::string id = life.stage(p);
    // Staging has already reported its failure, and without an id the rest of the case has nothing
    // to work on.
    if (id.empty()) continue;
    Result<Snapshot> confirmed = life.confirm(id);
    ASSERT_TRUE(confirmed.ok()) << confirmed.error();
    // Counted after the confirmation, because an undo does not take transactions out of the ledger
    // but adds counter-bookings to it. A booking already reversed in the same proposal has no
    // effect left and needs none.
    const size_t booked = confirmed->transactions.size();
    Result<Snapshot> undone = life.undo(id);
    ASSERT_TRUE(undone.ok()) << undone.error();

    EXPECT_EQ(undone->transactions.size(), booked + c.counter_bookings);
    EXPECT_EQ(balances(*undone), balances(start));
    for (const auto& [account_id, archived] : c.accounts) {
      const ledger::Account* a = account(*undone, account_id);
      // Tests whether a value is present, not whether it is true: an empty optional means the
      // account must be gone.
      if (archived) {
        ASSERT_NE(a, nullptr) << account_id;
        EXPECT_EQ(a->archived, archived) << account_id;
      } else {
        EXPECT_EQ(a, nullptr) << account_id;
      }
    }
    // Unlike a change to the graph alone, which returns to PENDING, this ends for good: the
    // bookings and their counters stay in the ledger.
    EXPECT_EQ(life.record(id).status, "DISMISSED");
    EXPECT_EQ(undone->captures[0].status, "DISMISSED");
    // Undone to DISMISSED, it cannot be confirmed again.
    EXPECT_EQ(confirm_staged_proposal(*undone, id, life.record(id).content).error(), "提案已撤回");
  }
}

TEST(ProposalLife, CounterBookingsOfABookingAndOfAReversal) {
  Life life(base_vault(kRaw));
  Proposal p;
  p.finance_actions = {booking(lunch("t-new")), ledger::LedgerReverse{"tx-1", "t-rev", "k-rev", "2026-03-02"}};
  const std::string id = life.stage(p);
  ASSERT_TRUE(life.confirm(id).ok());
  Result<Snapshot> undone = life.undo(id);
  ASSERT_TRUE(undone.ok()) << undone.error();
  const std::vector<ledger::Transaction>& t = undone->transactions;
  // Two from the base vault, then t-new and t-rev at 2 and 3, then one counter-booking for each,
  // in the same order.
  ASSERT_EQ(t.size(), 6u);
  const ledger::Transaction& reversal = t[4];  // of the new booking
  EXPECT_EQ(reversal.reversal_of, "t-new");
  EXPECT_EQ(reversal.note, "冲正：");
  // A reversal cannot itself be reversed, so t-rev is countered by an ordinary booking with the
  // legs of tx-1.
  const ledger::Transaction& again = t[5];  // tx-1's effect once more
  EXPECT_FALSE(again.reversal_of.has_value());
  EXPECT_EQ(again.source, ledger::Source{});
  EXPECT_EQ(again.legs[0].money.amount, "-12.50");
  EXPECT_EQ(again.legs[1].money.amount, "12.50");
  // The copy needs an id and key of its own, or the ledger would take it for a repeat of t-rev.
  EXPECT_NE(again.id, "t-rev");
  EXPECT_NE(again.idempotency_key, "k-rev");
  EXPECT_EQ(t[3].reversal_of, "tx-1");  // tx-1 stays reversed
}

// A created entity that a staying ledger record names stays after the undo
// (removing it would make every undo fail validation); one the ledger does
// not name goes.
TEST(ProposalLife, CreatedEntityNamedByTheLedgerStays) {
  Life life(base_vault(kRaw));
  Proposal p = graph_proposal();
  p.finance_actions = {booking(lunch("t-new"))};
  const std::string id = life.stage(p);
  ASSERT_TRUE(life.confirm(id).ok());
  Snapshot confirmed = life.vault.stored();
  const std::string backup_id = confirmed.entities.back().id;
  ASSERT_EQ(confirmed.entities.back().name, "Backup");
  // Changed in a copy and without a save, so the revision still equals the applied one. Going
  // through the vault would raise it and close the undo.
  confirmed.transactions.back().legs[1].resource_id = backup_id;  // the booking names the new server

  Result<ConfirmedProposal> undone = undo_confirmed_proposal(confirmed, id);
  ASSERT_TRUE(undone.ok()) << undone.error();
  bool kept = false;
  for (const domain::Entity& e : undone->snapshot.entities) kept = kept || e.id == backup_id;
  EXPECT_TRUE(kept);
  // The Backup is the one entity the proposal created, and it stays, so there is nothing to
  // unlink.
  EXPECT_TRUE(undone->unlink_ids.empty());
  EXPECT_EQ(undone->snapshot.relations, base_vault(kRaw).relations);  // its relation still goes
  EXPECT_EQ(undone->snapshot.transactions.back().legs[1].resource_id, backup_id);
}

}  // namespace
}  // namespace tarnu::vault::testing
