// The deletion plan: every removal needs its target, its version and the
// consent of the raw text; a deleted entity takes its relations and events
// with it unless one of them is hidden.
#include "vault/deletions.hpp"

#include "engine_fixture.hpp"
#include "support/change_cases.hpp"
#include "vault/application.hpp"

namespace tarnu::vault::testing {
namespace {

using capture::Proposal;

// The raw text lives in the snapshot's first capture, so say() must run on the same fixture that
// answer() reads. Without say() the text stays the default of base_vault, which asks for the
// deletion of NAS.
struct Fixture {
  Snapshot snapshot = base_vault();
  Proposal proposal;
  void say(std::string raw) { snapshot.captures[0].raw_text = std::move(raw); }
};

// Folds the result into one string: empty means that a plan was made, anything else is the
// refusal. This is why the accepted cases below expect "".
std::string answer(const Fixture& f) {
  const Result<DeletionPlan> r = plan_proposal_deletions(f.snapshot, capture_of(f.snapshot).raw_text, f.proposal);
  return r.ok() ? std::string() : r.error();
}

// The default evidence is a literal part of the default text, so a case that changes neither gets
// past the evidence check. A case with another text must keep these words in it or pass its own
// evidence.
capture::ProposedRemoval nas_removal(std::string evidence = "删除 NAS") {
  return removal("nas", kNasVersion, std::move(evidence));
}

TEST(PlanProposalDeletions, EntityRemovalRefusalsInOrder) {
  // Each case breaks one condition and keeps the others valid, so that the expected refusal can't
  // come from another check. For example, the id of 201 characters comes with evidence that is in
  // the text.
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"consent and version", [](Fixture& f) { f.proposal.entities_to_delete = {nas_removal()}; }, ""},
      {"evidence not in the text", [](Fixture& f) { f.proposal.entities_to_delete = {nas_removal("删掉 NAS")}; },
       "提案缺少原文依据"},
      {"an id over 200 characters",
       [](Fixture& f) { f.proposal.entities_to_delete = {removal(std::string(201, 'x'), kVersion, "NAS")}; },
       "提案内容缺失或过长"},
      {"an unknown entity", [](Fixture& f) { f.proposal.entities_to_delete = {removal("nope", kVersion, "NAS")}; },
       "待删除记忆不存在或不可访问"},
      {"a SECRET entity",
       [](Fixture& f) {
         // The text names the entity and the evidence matches, yet the answer is the one for an
         // unknown id, so the reply doesn't reveal that a SECRET entity exists.
         f.say("删除 Vault box");
         f.proposal.entities_to_delete = {removal("hidden", kVersion, "删除")};
       },
       "待删除记忆不存在或不可访问"},
      {"deactivating is not deleting",
       [](Fixture& f) {
         f.say("停用 NAS");
         // The evidence is shortened to the name because the default words are not in this text;
         // with them the case would end at the evidence check instead of the consent check.
         f.proposal.entities_to_delete = {nas_removal("NAS")};
       },
       "停用不等于删除；请明确说出要删除的记忆名称"},
      {"a negated deletion",
       [](Fixture& f) {
         // The default evidence is still a literal part of this text, so finding the evidence is
         // not enough: the negation before it has to be seen as well.
         f.say("不要删除 NAS");
         f.proposal.entities_to_delete = {nas_removal()};
       },
       "停用不等于删除；请明确说出要删除的记忆名称"},
      {"a part of the memory",
       [](Fixture& f) {
         // Here the notes are the object of the deletion and NAS only their owner, so the entity
         // itself has no consent. The next case joins the notes to NAS instead of putting them in
         // its place, and is accepted.
         f.say("删除 NAS 的备注");
         f.proposal.entities_to_delete = {nas_removal()};
       },
       "停用不等于删除；请明确说出要删除的记忆名称"},
      {"the memory with its parts",
       [](Fixture& f) {
         f.say("删除 NAS 及其备注");
         f.proposal.entities_to_delete = {nas_removal()};
       },
       ""},
      {"unlinking is not deleting",
       [](Fixture& f) {
         f.say("解绑 NAS 和路由器");
         f.proposal.entities_to_delete = {nas_removal("NAS")};
       },
       "停用不等于删除；请明确说出要删除的记忆名称"},
      {"the name inside a longer ASCII word",
       [](Fixture& f) {
         // "Go" is found at the start of "Google", but the ASCII letters that follow make it part
         // of a longer word, so it doesn't count as the name.
         f.snapshot.entities[0].name = "Go";
         f.say("删除 Google 账号");
         f.proposal.entities_to_delete = {nas_removal("删除")};
       },
       "停用不等于删除；请明确说出要删除的记忆名称"},
      {"the name beside Chinese text",
       [](Fixture& f) {
         // No space separates the name from the character before it. Chinese text next to an ASCII
         // name doesn't extend the word, unlike the letters in the case above.
         f.say("删除家里NAS");
         f.proposal.entities_to_delete = {nas_removal("删除")};
       },
       ""},
      {"two accessible namesakes",
       [](Fixture& f) {
         // Index 2 is the gmail entity. Its new name differs from "NAS" in case and outer spaces
         // only, so the text now fits two accessible entities and the target is ambiguous.
         f.snapshot.entities[2].name = " nas ";
         f.proposal.entities_to_delete = {nas_removal()};
       },
       "停用不等于删除；请明确说出要删除的记忆名称"},
      {"a SECRET namesake does not count",
       [](Fixture& f) {
         // Index 4 is the SECRET entity. It is left out when namesakes are counted, so the name
         // still points to one entity and the answer gives no hint of the hidden one.
         f.snapshot.entities[4].name = "NAS";
         f.proposal.entities_to_delete = {nas_removal()};
       },
       ""},
      {"named by one significant word",
       [](Fixture& f) {
         // Index 5 is the home entity. Its SECRET field has to go, or the case would be refused
         // for that field even though the name matches.
         f.snapshot.entities[5].fields.clear();
         // The stored name is "Home NAS 01"; the single word "home", in another case, is enough to
         // name it.
         f.say("删除 home 那个");
         f.proposal.entities_to_delete = {removal("home", kVersion, "删除")};
       },
       ""},
      {"no version", [](Fixture& f) { f.proposal.entities_to_delete = {removal("nas", std::nullopt, "删除 NAS")}; },
       "删除缺少版本信息，请重新解析"},
      {"a stale version", [](Fixture& f) { f.proposal.entities_to_delete = {removal("nas", kVersion, "删除 NAS")}; },
       "待删除记忆已变化，请重新解析"},
      {"listed twice",
       [](Fixture& f) {
         // Both entries carry the right version and evidence, so the repetition alone causes the
         // refusal.
         f.proposal.entities_to_delete = {nas_removal(), nas_removal()};
       },
       "重复删除，或同一记忆同时修改和删除"},
      {"updated as well",
       [](Fixture& f) {
         f.proposal.entities_to_delete = {nas_removal()};
         // The update repeats the stored name, type and status and has the current version. Even
         // an update that would change nothing conflicts with deleting the same entity.
         f.proposal.entities_to_update = {update("nas", kNasVersion, "NAS", "Server", "NAS")};
       },
       "重复删除，或同一记忆同时修改和删除"},
      {"a SECRET field",
       [](Fixture& f) {
         // The entity itself is PRIVATE and only its location field is SECRET. Unlike a SECRET
         // entity it is therefore not reported as missing; the user is told to handle it by hand.
         f.say("删除 Home NAS 01");
         f.proposal.entities_to_delete = {removal("home", kVersion, "删除")};
       },
       "这项记忆含秘密字段，请手动处理，或选择停用保留"},
      {"a hidden relation",
       [](Fixture& f) {
         // Both ends are accessible and only the relation is SECRET. Deleting NAS would take the
         // relation along unseen, so the whole deletion is refused.
         f.snapshot.relations.push_back({"r-secret", "nas", "USES", "router", std::nullopt, "SECRET", kVersion});
         f.proposal.entities_to_delete = {nas_removal()};
       },
       "此删除涉及隐藏关联，请先手动处理，或选择停用保留"},
      {"a relation to a SECRET entity",
       [](Fixture& f) {
         // The reverse of the case above: the relation is PRIVATE, but its other end is the SECRET
         // entity, which hides the relation just as well.
         f.snapshot.relations.push_back({"r-hidden", "hidden", "USES", "nas", std::nullopt, "PRIVATE", kVersion});
         f.proposal.entities_to_delete = {nas_removal()};
       },
       "此删除涉及隐藏关联，请先手动处理，或选择停用保留"},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, answer);
}

TEST(PlanProposalDeletions, RelationAndEventRemovalRefusalsInOrder) {
  // The inner lambda copies the text because it runs after this call has returned. "NAS" occurs in
  // each text passed here, so the evidence matches and the case tests the wording. Relations are
  // removed without a version.
  auto unlink = [](std::string raw) {
    return [raw](Fixture& f) {
      f.say(raw);
      f.proposal.relations_to_delete = {removal("r-nas-router", std::nullopt, "NAS")};
    };
  };
  auto drop_event = [](std::string raw, std::string id = "ev-nas") {
    return [raw, id](Fixture& f) {
      f.say(raw);
      // Each text passed here starts with a Chinese character, which takes three bytes in UTF-8,
      // so the evidence is that whole first character. A text starting with ASCII would give three
      // letters instead.
      f.proposal.events_to_delete = {removal(id, std::nullopt, raw.substr(0, 3))};
    };
  };
  // Consent is judged by clause: the case that names the router before the comma and NAS after it
  // is refused, although the whole text names both ends.
  const std::vector<test_support::ChangeCase<Fixture>> cases = {
      {"unlinked", unlink("解绑 NAS 和路由器"), ""},
      {"a negated unlink asks nothing", unlink("不要解绑 NAS 和路由器"), "解除关联或移除提醒需要原文依据"},
      {"a negated unlink with a space", unlink("别 解除 NAS 和路由器"), "解除关联或移除提醒需要原文依据"},
      {"an English negated unlink", unlink("don't unlink NAS and 路由器"), "解除关联或移除提醒需要原文依据"},
      {"no longer bound is an unlink", unlink("NAS 不再绑定路由器"), ""},
      {"one end unnamed", unlink("解绑 NAS"), "解除关联的对象不明确，请补充两端名称"},
      {"an end named outside the clause", unlink("路由器很好，解绑 NAS"), "解除关联的对象不明确，请补充两端名称"},
      {"an unknown relation",
       [](Fixture& f) {
         f.say("解绑 NAS 和路由器");
         f.proposal.relations_to_delete = {removal("r-x", std::nullopt, "NAS")};
       },
       "待删除关联不存在或不可访问"},
      {"a SECRET relation",
       [](Fixture& f) {
         f.say("解绑 NAS 和路由器");
         // Both ends stay accessible here; the privacy of the relation alone gives it the answer
         // for an unknown id.
         f.snapshot.relations[0].privacy = "SECRET";
         f.proposal.relations_to_delete = {removal("r-nas-router", std::nullopt, "NAS")};
       },
       "待删除关联不存在或不可访问"},
      {"a relation listed twice",
       [](Fixture& f) {
         f.say("解绑 NAS 和路由器");
         f.proposal.relations_to_delete = {removal("r-nas-router", std::nullopt, "NAS"),
                                           removal("r-nas-router", std::nullopt, "NAS")};
       },
       "重复或互相冲突的关联操作"},
      {"a relation created again",
       [](Fixture& f) {
         f.say("解绑 NAS 和路由器");
         f.proposal.relations_to_delete = {removal("r-nas-router", std::nullopt, "NAS")};
         // The proposed link has the same two ends and the same type as the stored relation, so
         // the proposal would remove and create one and the same link.
         f.proposal.relations_to_create = {link("nas", "router", "CONNECTED_VIA", "NAS")};
       },
       "重复或互相冲突的关联操作"},
      {"a reminder cancelled", drop_event("取消 NAS 的提醒"), ""},
      {"cancelling alone is no removal", drop_event("取消 NAS"), "解除关联或移除提醒需要原文依据"},
      {"a negated cancel asks nothing", drop_event("不要取消 NAS 的提醒"), "解除关联或移除提醒需要原文依据"},
      {"the owner unnamed", drop_event("取消路由器的提醒"), "待删除提醒的对象不明确，请补充名称"},
      {"an unknown event", drop_event("取消 NAS 的提醒", "ev-x"), "待删除事件不存在或不可访问"},
      {"an event of a SECRET entity",
       [](Fixture& f) {
         f.say("取消 Vault box 的提醒");
         // The event is moved to the SECRET entity and nothing else in it changes, so its access
         // follows from its owner.
         f.snapshot.events[0].entity_id = "hidden";
         f.proposal.events_to_delete = {removal("ev-nas", std::nullopt, "取消")};
       },
       "待删除事件不存在或不可访问"},
      {"an event listed twice",
       [](Fixture& f) {
         f.say("取消 NAS 的提醒");
         f.proposal.events_to_delete = {removal("ev-nas", std::nullopt, "取消"),
                                        removal("ev-nas", std::nullopt, "取消")};
       },
       "重复或互相冲突的事件操作"},
      {"an event with a policy proposed again",
       [](Fixture& f) {
         f.say("取消 NAS 的提醒");
         f.proposal.events_to_delete = {removal("ev-nas", std::nullopt, "取消")};
         // Owner, type, date, precision and policy all repeat those of the stored ev-nas, so this
         // would bring back the event being removed.
         f.proposal.events_to_create = {event("nas", "RENEWAL", "2027-01-01", "day", "AUTO_RENEW", "取消")};
       },
       "重复或互相冲突的事件操作"},
      {"an event without a policy never conflicts",
       [](Fixture& f) {
         f.say("取消路由器的提醒");
         // The stored ev-router has no policy and the proposed event an empty one. Owner and type
         // agree, yet this is accepted as a removal and a new event.
         f.proposal.events_to_delete = {removal("ev-router", std::nullopt, "取消")};
         f.proposal.events_to_create = {event("router", "REMINDER", "", "unknown", "", "取消")};
       },
       ""},
      {"entity removals come first",
       [](Fixture& f) {
         f.say("保留");
         // Both ids are unknown, and the text asks for no unlinking either. Only the entity's
         // refusal comes back, which fixes the order of the checks.
         f.proposal.entities_to_delete = {removal("nope", kVersion, "保留")};
         f.proposal.relations_to_delete = {removal("r-x", std::nullopt, "保留")};
       },
       "待删除记忆不存在或不可访问"},
  };
  test_support::run_change_cases(
      cases, [] { return Fixture{}; }, answer);
}

TEST(PlanProposalDeletions, CascadeTakesRelationsAndEventsOnce) {
  Fixture f;
  f.say("删除路由器，取消路由器的提醒");
  f.proposal.entities_to_delete = {removal("router", kVersion, "删除路由器")};
  // The event is reached twice, as part of the router's cascade and by its own request. That
  // overlap is no conflict, and the plan must hold the id once.
  f.proposal.events_to_delete = {removal("ev-router", std::nullopt, "取消")};
  Result<DeletionPlan> plan = plan_proposal_deletions(f.snapshot, capture_of(f.snapshot).raw_text, f.proposal);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The lists are entities, relations and events. The relation was not asked for: it is there
  // because the router is one of its ends, while NAS at the other end stays.
  EXPECT_EQ(*plan, (DeletionPlan{{"router"}, {"r-nas-router"}, {"ev-router"}}));
}

TEST(PlanProposalDeletions, ApplicationRemovesThePlanAndTouchesBothEnds) {
  Fixture f;
  f.say("解绑 NAS 和路由器，取消 NAS 的提醒");
  f.proposal.relations_to_delete = {removal("r-nas-router", std::nullopt, "解绑")};
  f.proposal.events_to_delete = {removal("ev-nas", std::nullopt, "取消")};
  Result<AppliedProposal> r = apply_proposal(f.snapshot, capture_of(f.snapshot), f.proposal);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->snapshot.relations.empty());
  ASSERT_EQ(r->snapshot.events.size(), 1u);
  EXPECT_EQ(r->snapshot.events[0].id, "ev-router");
  // The comparison covers the whole entities, update stamps included, so losing a relation or an
  // event must not make a version held elsewhere stale.
  EXPECT_EQ(r->snapshot.entities, f.snapshot.entities);
  // NAS is touched by both the relation and the event but listed once; the router is there only as
  // the other end of the relation.
  EXPECT_EQ(r->entity_ids, (std::vector<std::string>{"nas", "router"}));
}

}  // namespace
}  // namespace tarnu::vault::testing
