#include "platform/text_arena.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnu::platform {
namespace {

TEST(TextArena, KeptTextsStayEqualAndInPlace) {
  TextArena arena;
  std::vector<std::string> texts;
  // Enough texts to fill several blocks, and one larger than a block.
  for (size_t i = 0; i < 20000; ++i) texts.push_back("entity-" + std::to_string(i));
  texts.push_back(std::string(TextArena::kBlockBytes + 10, 'x'));
  texts.push_back("after the large one");

  std::vector<std::string_view> kept;
  for (const std::string& text : texts) kept.push_back(arena.keep(text));
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(kept[i], texts[i]) << i;
    EXPECT_NE(kept[i].data(), texts[i].data());
  }
  // Copies are packed: consecutive short texts of one block sit side by side.
  EXPECT_EQ(kept[1].data(), kept[0].data() + kept[0].size());
  EXPECT_TRUE(arena.keep("").empty());
}

}  // namespace
}  // namespace tarnu::platform
