// Staging binds a proposal to the vault as it is (targets exist, versions
// recorded); revising and confirming may only aim at what was staged.
#include "vault/staging.hpp"

#include "engine_fixture.hpp"
#include "support/change_cases.hpp"

namespace tarnu::vault::testing {
namespace {

using capture::Proposal;

// Binds in place, so the proposal may be changed by the call; the empty string stands for success,
// as in the case tables.
std::string bind_answer(const Snapshot& s, Proposal& p) {
  const Result<void> r = bind_proposal_targets(s, p);
  return r.ok() ? "" : r.error();
}

// A SECRET entity gets the same answer as an unknown id, so the message does not give away that it
// exists. A version is compared only when the proposal brings one: nas is at kNasVersion, so
// kVersion is stale for it, while the same kVersion is current for router.
TEST(BindProposalTargets, RefusesUnknownSecretAndStaleTargets) {
  const Snapshot s = base_vault();
  const std::vector<test_support::ChangeCase<Proposal>> cases = {
      {"an update without id",
       [](Proposal& p) {
         p.entities_to_update = {update("nas", std::nullopt, "NAS", "Server", "NAS")};
         // The helper has filled in an id, so it is taken away again to reach the case of an
         // update that names no target.
         p.entities_to_update[0].id.reset();
       },
       "待更新实体不存在"},
      {"an update of an unknown id",
       [](Proposal& p) { p.entities_to_update = {update("nope", std::nullopt, "x", "Server", "NAS")}; },
       "待更新实体不存在"},
      {"an update of a SECRET entity",
       [](Proposal& p) { p.entities_to_update = {update("hidden", std::nullopt, "x", "Server", "NAS")}; },
       "待更新实体不存在"},
      {"an update with a stale version",
       [](Proposal& p) { p.entities_to_update = {update("nas", kVersion, "NAS", "Server", "NAS")}; },
       "记忆已变化，请重新解析"},
      {"a removal of a SECRET entity",
       [](Proposal& p) { p.entities_to_delete = {removal("hidden", std::nullopt, "NAS")}; }, "待删除实体不存在"},
      {"a removal of an unknown id",
       [](Proposal& p) { p.entities_to_delete = {removal("nope", std::nullopt, "NAS")}; }, "待删除实体不存在"},
      {"a removal with a stale version",
       [](Proposal& p) { p.entities_to_delete = {removal("nas", kVersion, "NAS")}; },
       "待删除记忆已变化，请重新解析"},
      {"updates are bound before removals",
       [](Proposal& p) {
         // Both lists name an unknown id, and the two refusals have different texts, so the answer
         // tells which list was looked at first, whatever order they are filled in here.
         p.entities_to_delete = {removal("nope", std::nullopt, "NAS")};
         p.entities_to_update = {update("nope", std::nullopt, "x", "Server", "NAS")};
       },
       "待更新实体不存在"},
      {"current versions pass",
       [](Proposal& p) {
         p.entities_to_update = {update("nas", kNasVersion, "NAS", "Server", "NAS")};
         p.entities_to_delete = {removal("router", kVersion, "NAS")};
       },
       ""},
  };
  // A new proposal is built for each case because binding changes it. The vault is const and can
  // be shared by reference.
  test_support::run_change_cases(
      cases, [] { return Proposal{}; }, [&s](Proposal& p) { return bind_answer(s, p); });
}

// Binding fills in the current versions of entity targets that came without one, and withdraws the
// mark that the numbers were reviewed. Relation and event removals pass through as sent, even with
// a version that matches nothing, as the one on the relation shows.
TEST(BindProposalTargets, RecordsVersionsAndClearsReviewedNumbers) {
  const Snapshot s = base_vault();
  Proposal p;
  p.numbers_reviewed = true;
  p.entities_to_update = {update("nas", std::nullopt, "NAS", "Server", "NAS")};
  p.entities_to_delete = {removal("router", std::nullopt, "路由器")};
  p.relations_to_delete = {removal("r-nas-router", std::string("model-sent"), "NAS")};
  p.events_to_delete = {removal("ev-nas", std::nullopt, "NAS")};
  ASSERT_TRUE(bind_proposal_targets(s, p).ok());
  EXPECT_FALSE(p.numbers_reviewed);
  EXPECT_EQ(p.entities_to_update[0].expected_updated_at, kNasVersion);
  EXPECT_EQ(p.entities_to_delete[0].expected_updated_at, kVersion);
  EXPECT_EQ(p.relations_to_delete[0].expected_updated_at, "model-sent");  // not bound
  EXPECT_EQ(p.events_to_delete[0].expected_updated_at, std::nullopt);
}

// The staged record: an update of nas and a removal of each kind.
capture::ProposalRecord staged_record() {
  capture::ProposalRecord record;
  record.id = "prop-1";
  record.capture_id = "cap-1";
  record.status = "PENDING";
  record.provider = "local";
  record.created_at = "2026-03-01T10:00:00+00:00";
  // Equal to the revision of the base vault, so the record counts as current; the cases below move
  // the snapshot to 8 to make it out of date.
  record.base_revision = 7;
  record.content.entities_to_update = {update("nas", kNasVersion, "NAS", "Server", "NAS")};
  record.content.entities_to_delete = {removal("router", kVersion, "路由器")};
  // Relation and event removals carry no version because binding does not add one; the check
  // compares a submitted removal with this staged form.
  record.content.relations_to_delete = {removal("r-nas-router", std::nullopt, "NAS")};
  record.content.events_to_delete = {removal("ev-nas", std::nullopt, "NAS")};
  return record;
}

TEST(CheckProposalTargets, OnlyStagedTargetsAtStagedVersions) {
  // Built anew for each case. The submission starts as an exact copy of the staged content, so
  // each case differs from a passing one only by its own change.
  struct Fixture {
    Snapshot snapshot = base_vault();
    capture::ProposalRecord record = staged_record();
    Proposal submitted = staged_record().content;
  };
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"the staged proposal itself", [](Fixture&) {}, ""},
      {"a save in between refuses removals", [](Fixture& f) { f.snapshot.revision = 8; },
       "记忆库已变化，请重新解析后确认删除"},
      {"no base revision refuses removals", [](Fixture& f) { f.record.base_revision.reset(); },
       "记忆库已变化，请重新解析后确认删除"},
      {"a save in between passes when nothing is removed",
       [](Fixture& f) {
         // Revision 8 no longer matches base revision 7. With the three removal lists emptied, the
         // remaining update still passes, because it is tied to the version of its own entity and
         // not to the revision of the whole vault.
         f.snapshot.revision = 8;
         f.submitted.entities_to_delete.clear();
         f.submitted.relations_to_delete.clear();
         f.submitted.events_to_delete.clear();
       },
       ""},
      {"an attribute removal counts as a removal",
       [](Fixture& f) {
         f.snapshot.revision = 8;
         f.submitted.entities_to_delete.clear();
         f.submitted.relations_to_delete.clear();
         f.submitted.events_to_delete.clear();
         // Same set-up as the case before, but the update now drops an attribute. That alone
         // brings the revision rule back, so clearing the removal lists is not enough to escape
         // it.
         f.submitted.entities_to_update[0].attributes_to_remove = {"ip"};
       },
       "记忆库已变化，请重新解析后确认删除"},
      {"a staged update left out", [](Fixture& f) { f.submitted.entities_to_update.clear(); }, ""},
      {"an update that was not staged", [](Fixture& f) { f.submitted.entities_to_update[0].id = "gmail"; },
       "修改目标已变化，请重新解析"},
      {"an update with another version",
       [](Fixture& f) { f.submitted.entities_to_update[0].expected_updated_at = kVersion; },
       "提案版本已变化，请重新解析"},
      {"an update that lost its version",
       [](Fixture& f) { f.submitted.entities_to_update[0].expected_updated_at.reset(); },
       "提案版本已变化，请重新解析"},
      {"an entity removal not staged", [](Fixture& f) { f.submitted.entities_to_delete[0].id = "gmail"; },
       "删除目标或版本已变化，请重新解析"},
      {"a relation removal with a new version",
       [](Fixture& f) { f.submitted.relations_to_delete[0].expected_updated_at = "x"; },
       "删除目标或版本已变化，请重新解析"},
      {"an event removal not staged", [](Fixture& f) { f.submitted.events_to_delete[0].id = "ev-router"; },
       "删除目标或版本已变化，请重新解析"},
      {"other parts may change",
       [](Fixture& f) {
         // Only targets and their versions are held to the staged proposal. The review mark, the
         // uncertainty notes and new entities may differ from it without a refusal.
         f.submitted.numbers_reviewed = true;
         f.submitted.uncertainty = {"?"};
         f.submitted.entities_to_create = {creation("n", "New", "Server", "NAS")};
       },
       ""},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; },
      [](const Fixture& f) {
        const Result<void> r = check_proposal_targets(f.snapshot, f.record, f.submitted);
        return r.ok() ? std::string() : r.error();
      });
}

// Adds nothing to its base; it gives these tests a suite name of their own while keeping the
// base's set-up.
class StageProposal : public TickingClock {};

TEST_F(StageProposal, AppendsOnePendingRecordAndDismissesTheEarlierOne) {
  // The update below quotes this same text as its evidence. A quote that is not found in the
  // source text makes the dry run refuse the proposal, as the refusal test shows.
  Snapshot s = base_vault("NAS 放在书房");
  capture::ProposalRecord confirmed = staged_record();
  // Belongs to the same capture as the proposals staged below, so only its status keeps it from
  // being dismissed.
  confirmed.id = "old-confirmed";
  confirmed.status = "CONFIRMED";
  s.proposals = {confirmed};
  const Snapshot before = s;

  Proposal p;
  p.numbers_reviewed = true;
  p.entities_to_update = {update("nas", std::nullopt, "NAS", "Server", "NAS 放在书房")};
  p.entities_to_update[0].attributes = json::Object::from_members({{"room", json::Value("书房")}});
  Result<std::string> first = stage_proposal(s, "cap-1", p, "local");
  ASSERT_TRUE(first.ok()) << first.error();
  // Staging the same capture again replaces the pending answer: the first record stays in the list
  // as DISMISSED and a new one is appended, giving three records with the confirmed one.
  Result<std::string> second = stage_proposal(s, "cap-1", p, "cloud");
  ASSERT_TRUE(second.ok()) << second.error();

  ASSERT_EQ(s.proposals.size(), 3u);
  EXPECT_EQ(s.proposals[0].status, "CONFIRMED");
  EXPECT_EQ(s.proposals[1].id, *first);
  EXPECT_EQ(s.proposals[1].status, "DISMISSED");
  const capture::ProposalRecord& record = s.proposals[2];
  EXPECT_EQ(record.id, *second);
  EXPECT_EQ(record.status, "PENDING");
  EXPECT_EQ(record.capture_id, "cap-1");
  EXPECT_EQ(record.provider, "cloud");
  // One more than the vault's revision of 7. Staging does not raise the revision itself; the save
  // that follows brings it to 8, and the record then matches the vault when its removals are
  // checked.
  EXPECT_EQ(record.base_revision, 8u);
  EXPECT_TRUE(record.entity_ids.empty());
  EXPECT_FALSE(record.undo);
  EXPECT_FALSE(record.content.numbers_reviewed);
  // The proposal came without a version, so this one was recorded by the binding step inside
  // staging.
  EXPECT_EQ(record.content.entities_to_update[0].expected_updated_at, kNasVersion);
  // Staging changes the records only, never the graph or the capture.
  EXPECT_EQ(s.entities, before.entities);
  EXPECT_EQ(s.captures, before.captures);
  const Result<void> valid = validate_snapshot(s);
  EXPECT_TRUE(valid.ok()) << valid.error();
}

TEST_F(StageProposal, RefusalsLeaveTheVaultUnchanged) {
  struct Case {
    const char* what;
    std::string capture_id;
    Proposal proposal;
    std::string expected;
  };
  Proposal stale;
  stale.entities_to_update = {update("nas", kVersion, "NAS", "Server", "NAS")};
  Proposal dry_run_fails;
  dry_run_fails.entities_to_create = {creation("n", "New", "Server", "not in the text")};
  // Has nothing to bind or to look up in the text, so a refusal can only come from the capture.
  Proposal fine;
  fine.uncertainty = {"which NAS?"};
  const std::vector<Case> cases = {
      {"no such capture", "cap-x", fine, "原始输入不存在或已处理"},
      {"a bound target is stale", "cap-1", stale, "记忆已变化，请重新解析"},
      {"the dry run refuses", "cap-1", dry_run_fails, "提案缺少原文依据"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = base_vault();
    const Snapshot before = s;
    Result<std::string> r = stage_proposal(s, c.capture_id, c.proposal, "local");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    // Compares the whole vault, so a refusal found as late as the dry run must not leave a record
    // or any other change behind.
    EXPECT_EQ(s, before);
  }
  Snapshot s = base_vault();
  // A capture that exists but is already dealt with gets the same answer as one that does not
  // exist.
  s.captures[0].status = "CONFIRMED";
  EXPECT_EQ(stage_proposal(s, "cap-1", fine, "local").error(), "原始输入不存在或已处理");
}

TEST_F(StageProposal, ReviseReplacesTheContentAsSubmitted) {
  Snapshot s = base_vault("NAS 放在书房");
  Proposal p;
  p.entities_to_update = {update("nas", std::nullopt, "NAS", "Server", "NAS 放在书房")};
  Result<std::string> id = stage_proposal(s, "cap-1", p, "local");
  ASSERT_TRUE(id.ok());
  // Staging recorded base revision 8; setting the vault to 8 stands in for the save that would
  // have done it.
  s.revision = 8;  // the staging was saved

  // Copied from the staged content and not from p, because the copy carries the bound version, and
  // an update that lost its version is refused.
  Proposal revised = s.proposals.back().content;
  revised.numbers_reviewed = true;
  revised.entities_to_update[0].name = "Home server";
  ASSERT_TRUE(revise_proposal(s, *id, revised).ok());
  // Unlike staging, revising keeps the review mark as submitted. The base revision moves on again,
  // from 8 to 9, in step with the save that is to follow.
  EXPECT_EQ(s.proposals.back().content, revised);
  EXPECT_EQ(s.proposals.back().base_revision, 9u);

  Proposal unstaged = revised;
  unstaged.entities_to_update[0].id = "gmail";
  EXPECT_EQ(revise_proposal(s, *id, unstaged).error(), "修改目标已变化，请重新解析");
  EXPECT_EQ(revise_proposal(s, "nope", revised).error(), "提案不存在或已处理");
  // The proposal record itself is still pending; closing its capture is enough to refuse a
  // revision, with a text of its own.
  s.captures[0].status = "DISMISSED";
  EXPECT_EQ(revise_proposal(s, *id, revised).error(), "原文已处理");
}

}  // namespace
}  // namespace tarnu::vault::testing
