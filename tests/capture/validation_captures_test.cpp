// The capture and proposal-record rules of the vault validation: each case
// breaks a valid base (two captures, two proposal records) in one place, or
// in two to pin which rule answers first.
#include "capture/capture_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/change_cases.hpp"

namespace tarnu::capture {
namespace {

const std::string kOk;
const std::string kTooMany = "捕获或提案数量超过限制";
const std::string kBadText = "提案内容缺失或过长";
const std::string kCredential = "检测到凭据，请改用 Vaultwarden 引用";
const std::string kBadDate = "日期必须为 YYYY-MM-DD 或 RFC3339";
const std::string kBadCapture = "无效捕获记录";
const std::string kBadRecord = "无效提案记录";
const std::string kContentTooLong = "提案内容过长";
const std::string kUndoTooLarge = "变更过大，无法保留撤销记录，请拆分输入";

const std::string kPem = "-----BEGIN PRIVATE KEY-----";

struct Lists {
  std::vector<Capture> captures;
  std::vector<ProposalRecord> proposals;
};

std::string run(const Lists& l) {
  const Result<void> r = validate_captures_and_proposals(l.captures, l.proposals);
  return r.ok() ? std::string() : r.error();
}

std::string chars(size_t n, const std::string& one = "字") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += one;
  return s;
}

Capture capture(std::string id) {
  return Capture{std::move(id), "Renew the domain example.com next August", "text", "2026-01-31T08:05:09+00:00",
                 "CONFIRMED"};
}

ProposalRecord record(std::string id, std::string capture_id) {
  ProposalRecord r;
  r.id = std::move(id);
  r.capture_id = std::move(capture_id);
  r.status = "PENDING";
  r.provider = "local";
  r.created_at = "2026-01-31";
  r.content.uncertainty = {"which registrar?"};
  return r;
}

size_t content_bytes(const Proposal& p) {
  std::string out;
  json::write_record(out, p);
  return out.size();
}

size_t undo_bytes(const ProposalUndo& u) {
  std::string out;
  json::write_record(out, u);
  return out.size();
}

// A proposal whose compact JSON is exactly `bytes` long, padded through one
// uncertainty text (written between two quotation marks).
Proposal content_of_size(size_t bytes) {
  Proposal p;
  p.uncertainty = {""};
  p.uncertainty[0] = std::string(bytes - content_bytes(p), 'u');
  return p;
}

ProposalUndo undo_of_size(size_t bytes) {
  ProposalUndo u;
  u.applied_revision = 7;
  u.transaction_ids = {""};
  u.transaction_ids[0] = std::string(bytes - undo_bytes(u), 't');
  return u;
}

// The second record names the first capture and carries undo data; the
// records name captures listed before and after them.
Lists base() {
  Lists l;
  l.captures.push_back(capture("cap-1"));
  l.captures.push_back(capture("cap-2"));
  l.captures[1].input_type = "voice";
  l.captures[1].status = "PENDING";
  l.proposals.push_back(record("prop-1", "cap-2"));
  l.proposals.push_back(record("prop-2", "cap-1"));
  l.proposals[1].status = "CONFIRMED";
  l.proposals[1].undo = ProposalUndo{};
  return l;
}

using ListsCase = tarnu::test_support::ChangeCase<Lists>;

void run_cases(const std::vector<ListsCase>& cases) {
  tarnu::test_support::run_change_cases(cases, base, [](const Lists& l) { return run(l); });
}

Capture& cap(Lists& l) { return l.captures[0]; }
ProposalRecord& rec(Lists& l) { return l.proposals[0]; }

TEST(ValidateCapturesAndProposals, BaseAndEmptyListsPass) {
  EXPECT_EQ(run(base()), kOk);
  EXPECT_EQ(run(Lists{}), kOk);
}

TEST(ValidateCapturesAndProposals, CountsAreJudgedBeforeAnyRecord) {
  // Default records are invalid everywhere; only the count may answer.
  Lists l;
  l.captures.resize(kMaxCaptures + 1);
  EXPECT_EQ(run(l), kTooMany);
  l = Lists{};
  l.proposals.resize(kMaxProposalRecords + 1);
  EXPECT_EQ(run(l), kTooMany);
  // At the limits the records are judged.
  l = Lists{};
  l.captures.resize(kMaxCaptures);
  l.proposals.resize(kMaxProposalRecords);
  EXPECT_EQ(run(l), kBadText);
  l = Lists{};
  for (size_t i = 0; i < kMaxCaptures; ++i) l.captures.push_back(capture("c" + std::to_string(i)));
  for (size_t i = 0; i < kMaxProposalRecords; ++i) {
    l.proposals.push_back(record("p" + std::to_string(i), "c" + std::to_string(i)));
  }
  EXPECT_EQ(run(l), kOk);
}

TEST(ValidateCapturesAndProposals, CaptureRulesInOrder) {
  run_cases({
      {"id of 200 Chinese characters",
       [](Lists& l) {
         cap(l).id = chars(200);
         l.proposals[1].capture_id = cap(l).id;
       },
       kOk},
      {"id of 201 characters", [](Lists& l) { cap(l).id = chars(201); }, kBadText},
      {"id blank", [](Lists& l) { cap(l).id = " \t"; }, kBadText},
      {"id holds a token", [](Lists& l) { cap(l).id = "ghp_1"; }, kCredential},
      {"raw text of 10000 characters", [](Lists& l) { cap(l).raw_text = chars(10000, "a"); }, kOk},
      {"raw text of 10001 characters", [](Lists& l) { cap(l).raw_text = chars(10001, "a"); }, kBadText},
      {"raw text of white space", [](Lists& l) { cap(l).raw_text = "\u3000 \n"; }, kBadText},
      {"raw text holds a key", [](Lists& l) { cap(l).raw_text = "here " + kPem; }, kCredential},
      {"timestamp a bare date", [](Lists& l) { cap(l).timestamp = "2026-01-31"; }, kOk},
      {"timestamp impossible", [](Lists& l) { cap(l).timestamp = "2026-02-30"; }, kBadDate},
      {"timestamp empty", [](Lists& l) { cap(l).timestamp = ""; }, kBadDate},
      {"second capture repeats an id", [](Lists& l) { l.captures[1].id = "cap-1"; }, kBadCapture},
      {"ids differ in case",
       [](Lists& l) {
         l.captures[1].id = "CAP-1";
         l.proposals[0].capture_id = "CAP-1";
       },
       kOk},
      {"input type in capitals", [](Lists& l) { cap(l).input_type = "TEXT"; }, kBadCapture},
      {"input type paste", [](Lists& l) { cap(l).input_type = "paste"; }, kBadCapture},
      {"input type clipboard", [](Lists& l) { cap(l).input_type = "clipboard"; }, kOk},
      {"status unknown", [](Lists& l) { cap(l).status = "pending"; }, kBadCapture},
      {"status DISMISSED", [](Lists& l) { cap(l).status = "DISMISSED"; }, kOk},
  });
}

TEST(ValidateCapturesAndProposals, CaptureRulesAnswerTheEarlierOfTwoFaults) {
  run_cases({
      {"blank id and blank raw text",
       [](Lists& l) {
         cap(l).id = "";
         cap(l).raw_text = "";
       },
       kBadText},
      {"key in raw text and bad timestamp",
       [](Lists& l) {
         cap(l).raw_text = kPem;
         cap(l).timestamp = "x";
       },
       kCredential},
      {"bad timestamp on a repeated id",
       [](Lists& l) {
         l.captures[1].id = "cap-1";
         l.captures[1].timestamp = "x";
       },
       kBadDate},
      {"repeated id with bad input type",
       [](Lists& l) {
         l.captures[1].id = "cap-1";
         l.captures[1].input_type = "x";
       },
       kBadCapture},
      {"first capture before second",
       [](Lists& l) {
         cap(l).status = "x";
         l.captures[1].raw_text = "";
       },
       kBadCapture},
      {"captures before proposal records",
       [](Lists& l) {
         rec(l).id = "";
         l.captures[1].timestamp = "x";
       },
       kBadDate},
  });
}

TEST(ValidateCapturesAndProposals, ProposalRecordRulesInOrder) {
  run_cases({
      {"id of 201 characters", [](Lists& l) { rec(l).id = chars(201); }, kBadText},
      {"id holds a token", [](Lists& l) { rec(l).id = "sk-proj-1"; }, kCredential},
      {"provider of spaces", [](Lists& l) { rec(l).provider = "   "; }, kBadText},
      {"provider of 201 characters", [](Lists& l) { rec(l).provider = chars(201, "p"); }, kBadText},
      {"provider holds a token", [](Lists& l) { rec(l).provider = "github_pat_x"; }, kCredential},
      {"createdAt a date-time", [](Lists& l) { rec(l).created_at = "2026-01-31T08:00:00Z"; }, kOk},
      {"createdAt impossible", [](Lists& l) { rec(l).created_at = "2026-13-01"; }, kBadDate},
      {"id equal to a capture's", [](Lists& l) { rec(l).id = "cap-2"; }, kBadRecord},
      {"id equal to an earlier record's", [](Lists& l) { l.proposals[1].id = "prop-1"; }, kBadRecord},
      {"unknown capture", [](Lists& l) { rec(l).capture_id = "cap-9"; }, kBadRecord},
      {"capture id names a record", [](Lists& l) { l.proposals[1].capture_id = "prop-1"; }, kBadRecord},
      {"no captures at all", [](Lists& l) { l.captures.clear(); }, kBadRecord},
      {"status SUPERSEDED", [](Lists& l) { rec(l).status = "SUPERSEDED"; }, kBadRecord},
      {"status lower case", [](Lists& l) { rec(l).status = "confirmed"; }, kBadRecord},
      {"entity ids naming nothing",
       [](Lists& l) {
         rec(l).entity_ids = {"gone", "also-gone"};
       },
       kOk},
  });
}

TEST(ValidateCapturesAndProposals, ProposalRecordRulesAnswerTheEarlierOfTwoFaults) {
  run_cases({
      {"blank id and blank provider",
       [](Lists& l) {
         rec(l).id = "";
         rec(l).provider = "";
       },
       kBadText},
      {"blank provider and bad createdAt",
       [](Lists& l) {
         rec(l).provider = "";
         rec(l).created_at = "x";
       },
       kBadText},
      {"bad createdAt and a capture's id",
       [](Lists& l) {
         rec(l).created_at = "x";
         rec(l).id = "cap-1";
       },
       kBadDate},
      {"a capture's id and unknown capture",
       [](Lists& l) {
         rec(l).id = "cap-1";
         rec(l).capture_id = "none";
       },
       kBadRecord},
      {"unknown status and oversized content",
       [](Lists& l) {
         rec(l).status = "x";
         rec(l).content = content_of_size(100001);
       },
       kBadRecord},
      {"oversized content and oversized undo",
       [](Lists& l) {
         rec(l).content = content_of_size(100001);
         rec(l).undo = undo_of_size(524289);
       },
       kContentTooLong},
      {"first record before second",
       [](Lists& l) {
         rec(l).undo = undo_of_size(524289);
         l.proposals[1].status = "x";
       },
       kUndoTooLarge},
  });
}

TEST(ValidateCapturesAndProposals, StoredSizesOfContentAndUndo) {
  ASSERT_EQ(content_bytes(content_of_size(100000)), 100000u);
  ASSERT_EQ(undo_bytes(undo_of_size(524288)), 524288u);
  run_cases({
      {"content of 100000 bytes", [](Lists& l) { rec(l).content = content_of_size(100000); }, kOk},
      {"content of 100001 bytes", [](Lists& l) { rec(l).content = content_of_size(100001); }, kContentTooLong},
      {"undo of 524288 bytes", [](Lists& l) { rec(l).undo = undo_of_size(524288); }, kOk},
      {"undo of 524289 bytes", [](Lists& l) { rec(l).undo = undo_of_size(524289); }, kUndoTooLarge},
      {"no undo is not measured", [](Lists& l) { rec(l).undo.reset(); }, kOk},
      // Content is measured in bytes: 50000 Chinese characters are 150000.
      {"content counted in UTF-8 bytes", [](Lists& l) { rec(l).content.uncertainty = {chars(50000)}; },
       kContentTooLong},
  });
}

}  // namespace
}  // namespace tarnu::capture
