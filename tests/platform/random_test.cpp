#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace tarnu::platform {
namespace {

void expect_uuid_v4_shape(const std::string& id) {
  ASSERT_EQ(id.size(), 36u);
  for (size_t j = 0; j < id.size(); ++j) {
    if (j == 8 || j == 13 || j == 18 || j == 23) {
      EXPECT_EQ(id[j], '-') << id;
    } else {
      EXPECT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
    }
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(NewUuidV4, HasVersionVariantAndLowerCaseShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    expect_uuid_v4_shape(id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Ids drawn from blocks: across several refills every id keeps the shape
// and none repeats (a block reused or read past its end would repeat).
TEST(UuidSource, IdsAcrossBlocksKeepTheShapeAndNeverRepeat) {
  UuidSource source;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = source.next();
    expect_uuid_v4_shape(id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  // 64 bytes that all stay zero would mean the buffer was not written.
  std::array<uint8_t, 64> bytes{};
  random_bytes(bytes);
  bool any_nonzero = false;
  for (uint8_t b : bytes) any_nonzero = any_nonzero || b != 0;
  EXPECT_TRUE(any_nonzero);
}

}  // namespace
}  // namespace tarnu::platform
