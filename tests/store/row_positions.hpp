// Whether two copies of the vault's rows can be matched row by row: the
// positions at which both copies hold a ciphertext of the same size,
// against the positions two lists of those sizes share on average when
// each is in an order of its own (for every size, count_a · count_b / n).
// A copy may share at most three times that, or 5 % of its rows when
// more; a copy written in the order the other was read shares nearly all.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "store/store_fixture.hpp"
#include "vault/snapshot.hpp"

namespace tarnu::store::testing {

// One row of a copy as anyone holding the copy sees it.
struct SizedRow {
  std::string id;
  size_t bytes = 0;  // of the ciphertext
};

inline std::vector<SizedRow> by_storage_id(std::vector<SizedRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const SizedRow& a, const SizedRow& b) { return a.id < b.id; });
  return rows;
}

inline size_t positions_of_equal_size(const std::vector<SizedRow>& a, const std::vector<SizedRow>& b) {
  size_t equal = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) equal += a[i].bytes == b[i].bytes;
  return equal;
}

inline double chance_of_equal_size(const std::vector<SizedRow>& a, const std::vector<SizedRow>& b) {
  std::map<size_t, double> in_a, in_b;
  for (const SizedRow& row : a) in_a[row.bytes] += 1;
  for (const SizedRow& row : b) in_b[row.bytes] += 1;
  double chance = 0;
  for (const auto& [bytes, count] : in_a) chance += count * in_b[bytes];
  return chance / static_cast<double>(std::max(a.size(), b.size()));
}

// `later` against `earlier` as it stands, and against `earlier` in the
// order of its storage ids (the order a reader of that copy could sort it
// into): neither may line up.
inline void expect_no_positions_linked(const std::vector<SizedRow>& earlier, const std::vector<SizedRow>& later) {
  ASSERT_EQ(earlier.size(), later.size());
  const double n = static_cast<double>(later.size());
  const double chance = chance_of_equal_size(earlier, later);
  // Sizes must vary for the count to tell anything.
  ASSERT_LT(chance, n / 10) << "the rows are too alike in size";
  const double most = std::max(3 * chance, 0.05 * n);
  EXPECT_LE(positions_of_equal_size(by_storage_id(earlier), later), most)
      << "against the earlier copy sorted by storage id, of " << later.size() << " rows, by chance " << chance;
  EXPECT_LE(positions_of_equal_size(earlier, later), most)
      << "against the earlier copy as it stands, of " << later.size() << " rows, by chance " << chance;
}

// 300 entities whose rows differ in size (names of 1 to 150 characters),
// the sizes in no order of the ids.
inline vault::Snapshot entities_of_varied_sizes() {
  vault::Snapshot s;
  for (int i = 0; i < 300; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "e%03d", i);
    s.entities.push_back(entity(id, std::string(1 + (i * 67) % 150, 'n')));
  }
  return s;
}

}  // namespace tarnu::store::testing
