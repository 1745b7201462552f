#include "platform/prefetch.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>


namespace tarnu::platform {
namespace {

// The walk must answer exactly what a plain loop answers, whatever the
// distance: the checks run in order up to the first failure, and a record
// is reached and probed (if at all) before it is checked, on records of
// the list only.
TEST(CheckEachLookingAhead, AnswersAsAPlainLoopWhateverTheDistance) {
  struct Case {
    size_t records;
    size_t distance;
    std::optional<size_t> failing;  // the first record refused
  };
  const std::vector<Case> cases = {
      {0, 4, std::nullopt}, {1, 4, std::nullopt}, {10, 1, std::nullopt},  {10, 4, 0},   {10, 4, 5}, {10, 4, 9},
      {10, 0, 3},           {10, 100, 7},         {100, 8, std::nullopt}, {100, 8, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("records " + std::to_string(c.records) + ", distance " + std::to_string(c.distance));
    std::vector<int> records(c.records);
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<int>(i);
    std::vector<int> checked, reached, probed;
    std::vector<bool> was_probed(c.records, false), was_reached(c.records, false);
    bool probed_after_check = false;

    Result<void> r = check_each_looking_ahead<int>(
        records, c.distance,
        [&](const int& record) {
          reached.push_back(record);
          was_reached[static_cast<size_t>(record)] = true;
        },
        [&](const int& record) {
          probed.push_back(record);
          if (static_cast<size_t>(record) < checked.size()) probed_after_check = true;
          was_probed[static_cast<size_t>(record)] = true;
        },
        [&](const int& record) -> Result<void> {
          checked.push_back(record);
          if (c.failing && static_cast<size_t>(record) == *c.failing)
            return fail("refused " + std::to_string(record));
          return {};
        });

    const size_t expected_checks = c.failing ? *c.failing + 1 : c.records;
    ASSERT_EQ(checked.size(), expected_checks);
    for (size_t i = 0; i < checked.size(); ++i) EXPECT_EQ(checked[i], static_cast<int>(i));
    if (c.failing) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "refused " + std::to_string(*c.failing));
    } else {
      EXPECT_TRUE(r.ok());
    }
    EXPECT_FALSE(probed_after_check);
    // Each record ahead is probed once, and reached before it is probed.
    for (size_t i = 1; i < probed.size(); ++i) EXPECT_LT(probed[i - 1], probed[i]);
    for (int record : probed) {
      if (static_cast<size_t>(record) >= 2 * c.distance) {
        EXPECT_TRUE(was_reached[static_cast<size_t>(record)]);
      }
    }
    if (c.distance > 0 && !c.failing && c.records > c.distance) {
      EXPECT_EQ(probed.size(), c.records - c.distance);
    }
  }
}

TEST(WalkProbingAhead, VisitsInOrderUntilAStepStops) {
  const std::vector<int> records = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<int> visited, probed;
  walk_probing_ahead<int>(
      records, 3, [&](const int& record) { probed.push_back(record); },
      [&](const int& record) {
        visited.push_back(record);
        return record < 6;
      });
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(probed, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
}

// Prefetches addresses that a load would fault on (null, a page without
// access, past the end of an array), then ends the process normally.
[[noreturn]] void prefetch_faulting_addresses_and_exit() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::_Exit(2);
  int values[2] = {1, 2};
  prefetch(nullptr);
  prefetch(page);
  prefetch(static_cast<const char*>(page) + 100);
  prefetch(values + 2);
  prefetch_object(values);
  prefetch_elements(std::vector<std::string>{});
  prefetch_text(std::string());
  std::_Exit(0);
}

// A prefetch never faults: the child that prefetches those addresses ends
// normally.
TEST(Prefetch, NeverFaultsOnAnAddressALoadWouldFaultOn) {
  EXPECT_EXIT(prefetch_faulting_addresses_and_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnu::platform
