// The whole-vault validation: the parts are judged in a fixed order (graph,
// captures and proposal records, ledger, model settings, cloud session) and
// each part's message comes back unchanged. Each case breaks a valid
// snapshot in one part, or in two to pin which part answers first.
#include "vault/validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/ai_config.hpp"
#include "ledger/validation_fixture.hpp"
#include "support/change_cases.hpp"

namespace tarnu::vault {

using namespace domain;

namespace {

const std::string kOk;
const std::string kCapacity = "清单超过 V0.1 容量限制";
const std::string kDangling = "关系引用了不存在的实体";
const std::string kBadCapture = "无效捕获记录";
const std::string kBadRecord = "无效提案记录";
const std::string kTooMany = "捕获或提案数量超过限制";
const std::string kLedgerCapacity = "账本容量超过限制";
const std::string kBadAccountKind = "账户类型无效";
const std::string kBadAiConfig = "模型配置无效";
const std::string kBadSession = "云会话损坏，请重新登录";

Entity entity(std::string id) {
  Entity e;
  e.id = std::move(id);
  e.name = "Mail";
  e.status = "ACTIVE";
  e.privacy = "PRIVATE";
  e.created_at = "2026-01-31T08:05:09+00:00";
  e.updated_at = "2026-01-31T08:05:09+00:00";
  return e;
}

// A small valid vault with every optional part present.
Snapshot base() {
  Snapshot s;
  s.revision = 41;
  s.entities = {entity("mail"), entity("github")};
  s.relations.push_back(Relation{"rel-1", "github", "AUTHENTICATES_WITH", "mail", std::nullopt, "PRIVATE",
                                 "2026-01-31T08:05:09+00:00"});
  s.events.push_back(
      Event{"ev-1", "mail", "EXPIRY", "2027-08", "month", std::nullopt, std::nullopt, "UPCOMING", std::nullopt});
  s.captures.push_back(capture::Capture{"cap-1", "Mail expires August 2027", "text", "2026-01-31", "CONFIRMED"});
  capture::ProposalRecord record;
  record.id = "prop-1";
  record.capture_id = "cap-1";
  record.status = "CONFIRMED";
  record.provider = "local";
  record.created_at = "2026-01-31T08:06:00+00:00";
  s.proposals.push_back(record);
  ledger::Account cash;
  cash.id = "cash";
  cash.name = "Cash";
  cash.kind = "ASSET";
  cash.asset = "CNY";
  cash.privacy = "PRIVATE";
  s.ledger_accounts.push_back(cash);
  s.ai_config = ai::default_ai_config();
  s.cloud_session = CloudSession{std::string(32, 't'), "me@example.com", 1767225600};
  return s;
}

std::string run(const Snapshot& s) {
  const Result<void> r = validate_snapshot(s);
  return r.ok() ? std::string() : r.error();
}

void break_graph(Snapshot& s) { s.relations[0].target_id = "nobody"; }
void break_captures(Snapshot& s) { s.captures[0].input_type = "paste"; }
void break_ledger(Snapshot& s) { s.ledger_accounts[0].kind = "asset"; }
void break_ai_config(Snapshot& s) { s.ai_config->kind = "Local"; }
void break_session(Snapshot& s) { s.cloud_session->expires_at = 0; }

using Case = tarnu::test_support::ChangeCase<Snapshot>;

void run_cases(const std::vector<Case>& cases) {
  tarnu::test_support::run_change_cases(cases, base, [](const Snapshot& s) { return run(s); });
}

TEST(ValidateSnapshot, PartsInOrder) {
  run_cases({
      {"valid", [](Snapshot&) {}, kOk},
      {"empty vault", [](Snapshot& s) { s = Snapshot{}; }, kOk},
      {"revision is not judged", [](Snapshot& s) { s.revision = UINT64_MAX; }, kOk},
      {"graph", break_graph, kDangling},
      {"graph capacity", [](Snapshot& s) { s.events.resize(100001); }, kCapacity},
      {"captures", break_captures, kBadCapture},
      {"proposal record", [](Snapshot& s) { s.proposals[0].capture_id = "cap-2"; }, kBadRecord},
      {"ledger", break_ledger, kBadAccountKind},
      {"ledger capacity", [](Snapshot& s) { s.transactions.resize(100001); }, kLedgerCapacity},
      {"model settings", break_ai_config, kBadAiConfig},
      {"cloud session", break_session, kBadSession},
      {"no model settings and no session",
       [](Snapshot& s) {
         s.ai_config.reset();
         s.cloud_session.reset();
       },
       kOk},
  });
}

TEST(ValidateSnapshot, EarlierPartAnswersFirst) {
  run_cases({
      {"graph before captures",
       [](Snapshot& s) {
         break_graph(s);
         break_captures(s);
       },
       kDangling},
      {"graph before capture counts",
       [](Snapshot& s) {
         break_graph(s);
         s.captures.resize(20001);
       },
       kDangling},
      {"graph before ledger",
       [](Snapshot& s) {
         break_graph(s);
         break_ledger(s);
       },
       kDangling},
      {"captures before ledger",
       [](Snapshot& s) {
         break_captures(s);
         break_ledger(s);
       },
       kBadCapture},
      {"proposal records before ledger capacity",
       [](Snapshot& s) {
         s.proposals[0].status = "x";
         s.transactions.resize(100001);
       },
       kBadRecord},
      {"ledger before model settings",
       [](Snapshot& s) {
         break_ledger(s);
         break_ai_config(s);
       },
       kBadAccountKind},
      {"ledger before session",
       [](Snapshot& s) {
         break_ledger(s);
         break_session(s);
       },
       kBadAccountKind},
      {"capture counts before session",
       [](Snapshot& s) {
         s.proposals.resize(20001);
         break_session(s);
       },
       kTooMany},
      {"model settings before session",
       [](Snapshot& s) {
         break_ai_config(s);
         break_session(s);
       },
       kBadAiConfig},
  });
}

// The two shortcuts answer exactly what the whole check answers for every
// vault their callers hand them: one whose ledger has just passed (every
// part but the ledger broken, alone and in pairs), and one that passed and
// then had only its opaque records and cloud session changed. A shortcut
// that skipped a part it must walk, or walked them in another order, would
// let a vault through or answer another part's message.
TEST(ValidateSnapshot, TheShortcutsAnswerAsTheWholeCheck) {
  const std::string kOpaqueNoKind = "未知记录缺少类型";
  const std::string kOpaqueNoId = "未知记录缺少 ID";
  const std::string kOpaqueBad = "未知记录无效或重复";
  using ledger::testing::json_of;
  struct Shortcut {
    const char* name;
    Result<void> (*check)(const Snapshot&);
    std::vector<Case> cases;
  };
  const Shortcut shortcuts[] = {
      {"with a valid ledger",
       validate_snapshot_with_valid_ledger,
       {
           {"valid", [](Snapshot&) {}, kOk},
           {"graph", break_graph, kDangling},
           {"graph capacity", [](Snapshot& s) { s.events.resize(100001); }, kCapacity},
           {"captures", break_captures, kBadCapture},
           {"proposal record", [](Snapshot& s) { s.proposals[0].capture_id = "cap-2"; }, kBadRecord},
           {"capture counts", [](Snapshot& s) { s.captures.resize(20001); }, kTooMany},
           {"model settings", break_ai_config, kBadAiConfig},
           {"cloud session", break_session, kBadSession},
           {"graph before captures",
            [](Snapshot& s) {
              break_graph(s);
              break_captures(s);
            },
            kDangling},
           {"captures before model settings",
            [](Snapshot& s) {
              break_captures(s);
              break_ai_config(s);
            },
            kBadCapture},
           {"model settings before session",
            [](Snapshot& s) {
              break_ai_config(s);
              break_session(s);
            },
            kBadAiConfig},
       }},
      {"after the save rules",
       validate_snapshot_after_save_rules,
       {
           {"valid", [](Snapshot&) {}, kOk},
           {"an opaque record kept",
            [](Snapshot& s) { s.opaque_records.push_back(json_of(R"({"kind":"Future","data":{"id":"f1"}})")); }, kOk},
           {"an opaque record without a kind",
            [](Snapshot& s) { s.opaque_records.push_back(json_of(R"({"data":{"id":"f1"}})")); }, kOpaqueNoKind},
           {"an opaque record without an id",
            [](Snapshot& s) { s.opaque_records.push_back(json_of(R"({"kind":"Future","data":{}})")); }, kOpaqueNoId},
           {"an opaque record of a known kind",
            [](Snapshot& s) { s.opaque_records.push_back(json_of(R"({"kind":"Entity","data":{"id":"f1"}})")); },
            kOpaqueBad},
           {"an opaque record repeated",
            [](Snapshot& s) {
              s.opaque_records.push_back(json_of(R"({"kind":"Future","data":{"id":"f1"}})"));
              s.opaque_records.push_back(json_of(R"({"kind":"Future","data":{"id":"f1"}})"));
            },
            kOpaqueBad},
           {"cloud session", break_session, kBadSession},
           {"no cloud session", [](Snapshot& s) { s.cloud_session.reset(); }, kOk},
           {"opaque records before session",
            [](Snapshot& s) {
              s.opaque_records.push_back(json_of(R"({"kind":"Future","data":{}})"));
              break_session(s);
            },
            kOpaqueNoId},
       }},
  };
  for (const Shortcut& shortcut : shortcuts) {
    SCOPED_TRACE(shortcut.name);
    ASSERT_EQ(run(base()), kOk) << "the fixture passes the whole check";
    tarnu::test_support::run_change_cases(shortcut.cases, base, [&](const Snapshot& s) {
      const Result<void> r = shortcut.check(s);
      const std::string answer = r.ok() ? std::string() : r.error();
      EXPECT_EQ(answer, run(s)) << "the whole check's answer";
      return answer;
    });
  }
}

TEST(LedgerParts, BorrowsTheSnapshotsLedgerCollectionsAndEntities) {
  ledger::testing::LedgerFixture f = ledger::testing::base_ledger();
  Snapshot snapshot;
  snapshot.ledger_accounts = f.accounts;
  snapshot.transactions = f.transactions;
  snapshot.allocation_rules = f.allocation_rules;
  snapshot.finance_records = f.finance_records;
  snapshot.opaque_records = f.opaque_records;
  snapshot.entities = f.entities;
  EXPECT_TRUE(ledger::validate_ledger(ledger_parts(snapshot)).ok());
  snapshot.entities.clear();  // every entity reference now fails
  Result<void> result = ledger::validate_ledger(ledger_parts(snapshot));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::string("账本引用的实体、项目或订单不存在"));
}

}  // namespace
}  // namespace tarnu::vault
