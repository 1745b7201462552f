// Dismissing a capture: the PENDING capture and its PENDING proposal
// records become DISMISSED and the vault is saved; other records and other
// captures stay; nothing is saved when no PENDING capture has the id.
#include "vault/capture_dismissal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_vault.hpp"
#include "vault_fixture.hpp"

namespace tarnu::vault {
namespace {

using namespace test_vault;
using testing::MemoryVault;

// Provider and creation time are the same for each record, so the records of a test differ only in
// id, capture and status.
capture::ProposalRecord record(std::string id, std::string capture_id, std::string status) {
  capture::ProposalRecord r;
  r.id = std::move(id);
  r.capture_id = std::move(capture_id);
  r.status = std::move(status);
  r.provider = "local";
  r.created_at = kTime;
  return r;
}

// The statuses are mixed on purpose: cap-1 owns one record already DISMISSED and one PENDING,
// cap-2 has a PENDING record that dismissing cap-1 must leave alone, and cap-3 is settled together
// with its record.
Snapshot with_captures() {
  Snapshot s = small_vault();
  s.captures = {capture::Capture{"cap-1", "first", "text", "2026-01-31", "PENDING"},
                capture::Capture{"cap-2", "second", "text", "2026-01-31", "PENDING"},
                capture::Capture{"cap-3", "third", "text", "2026-01-31", "CONFIRMED"}};
  s.proposals = {record("p-1", "cap-1", "DISMISSED"), record("p-2", "cap-1", "PENDING"),
                 record("p-3", "cap-2", "PENDING"), record("p-4", "cap-3", "CONFIRMED")};
  return s;
}

// Flattens the snapshot into one list, captures first and proposal records after them, each in
// stored order. With the vault above, indexes 0 to 2 are cap-1 to cap-3 and 3 to 6 are p-1 to p-4.
std::vector<std::string> statuses(const Snapshot& s) {
  std::vector<std::string> out;
  for (const capture::Capture& c : s.captures) out.push_back(c.status);
  for (const capture::ProposalRecord& r : s.proposals) out.push_back(r.status);
  return out;
}

TEST(DismissCapture, PendingCaptureAndItsPendingRecords) {
  MemoryVault vault(with_captures());
  const Result<Snapshot> r = dismiss_capture(vault, "cap-1");
  ASSERT_TRUE(r.ok()) << r.error();
  // Compared with the starting vault only index 0 (cap-1) and index 4 (p-2) change; p-1 at index 3
  // was DISMISSED before.
  EXPECT_EQ(statuses(*r), (std::vector<std::string>{"DISMISSED", "PENDING", "CONFIRMED", "DISMISSED", "DISMISSED",
                                                    "PENDING", "CONFIRMED"}));
  EXPECT_EQ(r->revision, 6u);
  // The returned snapshot must equal the stored one in full, so a caller can go on with it without
  // loading the vault again.
  EXPECT_EQ(vault.stored(), *r);
}

TEST(DismissCapture, Refusals) {
  struct Case {
    const char* what;
    const char* capture_id;
    bool locked;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an unknown capture", "cap-9", false, "原文不存在或已处理"},
      {"a CONFIRMED capture", "cap-3", false, "原文不存在或已处理"},
      {"an id that differs in case", "CAP-1", false, "原文不存在或已处理"},
      {"a locked vault", "cap-1", true, "Vault 已锁定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryVault vault(with_captures());
    if (c.locked) vault.lock();
    const Result<Snapshot> r = dismiss_capture(vault, c.capture_id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    // The error alone would not show that the vault was left untouched, so the saves are counted
    // too.
    EXPECT_EQ(vault.saves(), 0);
  }
  // Dismissed once, it cannot be dismissed again.
  MemoryVault vault(with_captures());
  // The first call must succeed, or the refusal below would prove nothing about repetition.
  ASSERT_TRUE(dismiss_capture(vault, "cap-2").ok());
  const Result<Snapshot> again = dismiss_capture(vault, "cap-2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "原文不存在或已处理");
}

}  // namespace
}  // namespace tarnu::vault
