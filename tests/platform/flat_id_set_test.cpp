#include "platform/flat_id_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/text_hash.hpp"

namespace tarnu::platform {
namespace {

// Every key hashes alike: every probe walks one cluster and every match
// rests on comparing the keys themselves.
struct SameHash {
  uint64_t operator()(std::string_view) const { return 42; }
};

// The reserved empty-slot hash for every key.
struct ZeroHash {
  uint64_t operator()(std::string_view) const { return 0; }
};

// Two classes of keys by their length, with one hash each: equal hashes,
// different strings.
struct LengthHash {
  uint64_t operator()(std::string_view text) const { return text.size(); }
};

std::vector<std::string> numbered(std::string_view prefix, size_t count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (size_t i = 0; i < count; ++i) texts.push_back(std::string(prefix) + std::to_string(i));
  return texts;
}

TEST(HashText, DependsOnEveryByteAndTheLength) {
  EXPECT_EQ(hash_text("ent-1"), hash_text(std::string("ent-1")));
  EXPECT_NE(hash_text(""), hash_text(std::string_view("\0", 1)));
  EXPECT_NE(hash_text("a"), hash_text(std::string_view("a\0", 2)));
  EXPECT_NE(hash_text("ab"), hash_text("ba"));
  // One bit flipped at each position of texts of every tail length.
  for (size_t length = 1; length <= 40; ++length) {
    const std::string base(length, 'x');
    const uint64_t h = hash_text(base);
    for (size_t i = 0; i < length; ++i) {
      std::string flipped = base;
      flipped[i] ^= 1;
      EXPECT_NE(hash_text(flipped), h) << length << " " << i;
    }
  }
}

TEST(HashText, NoCollisionsAndEvenLowBitsOnManyIds) {
  // Ids of the shapes the vault holds: short numbered ids and UUID texts.
  std::vector<std::string> ids = numbered("ent-", 100000);
  for (size_t i = 0; i < 100000; ++i) {
    // Distinct: the last group, i times an odd constant, stays below 2^48.
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08zx-%04zx-4%03zx-8%03zx-%012zx", (i * 40503) & 0xffffffff, i % 0xffff,
                  i % 0xfff, (i * 7) % 0xfff, i * size_t{2654435761});
    ids.push_back(uuid);
  }
  std::unordered_set<uint64_t> hashes;
  std::vector<size_t> buckets(1024, 0);
  for (const std::string& id : ids) {
    const uint64_t h = hash_text(id);
    hashes.insert(h);
    ++buckets[h & 1023];
  }
  EXPECT_EQ(hashes.size(), ids.size());
  // 200000 keys in 1024 buckets: about 195 each; a weak mix of the low bits
  // would leave some nearly empty and others far over.
  const auto [least, most] = std::minmax_element(buckets.begin(), buckets.end());
  EXPECT_GT(*least, 120u);
  EXPECT_LT(*most, 280u);
}

TEST(FlatIdSet, InsertsOnceAndFindsByContent) {
  FlatIdSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains("a"));
  EXPECT_EQ(set.find("a"), nullptr);
  const std::string first = "ent-1";
  const std::string same = "ent-1";
  EXPECT_TRUE(set.insert(first));
  EXPECT_FALSE(set.insert(same));
  EXPECT_TRUE(set.insert("Ent-1"));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.count("ent-1"), 1u);
  EXPECT_EQ(set.count("ent-2"), 0u);
  // The set answers the view it kept: the first text's own bytes.
  const std::string_view* held = set.find(same);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->data(), first.data());
}

TEST(FlatIdSet, EmptyStringIsAnOrdinaryKey) {
  FlatIdSet set;
  EXPECT_FALSE(set.contains(""));
  EXPECT_TRUE(set.insert(std::string_view()));
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.insert(""));
  EXPECT_TRUE(set.insert(std::string_view("\0", 1)));
  EXPECT_EQ(set.size(), 2u);
}

TEST(FlatIdSet, GrowsAndKeepsEveryKey) {
  const std::vector<std::string> ids = numbered("rel-", 10000);
  FlatIdSet set;
  size_t last_slots = 0;
  size_t growths = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(set.insert(ids[i])) << ids[i];
    if (set.slot_count() != last_slots) {
      ++growths;
      last_slots = set.slot_count();
      // A power of two, at most three quarters full.
      EXPECT_EQ(last_slots & (last_slots - 1), 0u);
      EXPECT_LE(set.size() * 4, last_slots * 3);
      // Everything inserted before the growth is still found.
      for (size_t j = 0; j <= i; ++j) ASSERT_TRUE(set.contains(ids[j])) << ids[j];
    }
  }
  EXPECT_GT(growths, 5u);
  EXPECT_EQ(set.size(), ids.size());
  for (const std::string& id : ids) EXPECT_FALSE(set.insert(id)) << id;
  EXPECT_FALSE(set.contains("rel-10000"));
  EXPECT_FALSE(set.contains("rel-"));
}

TEST(FlatIdSet, ReserveMakesRoomWithoutGrowingLater) {
  const std::vector<std::string> ids = numbered("ev-", 3000);
  FlatIdSet set;
  set.reserve(ids.size());
  const size_t slots = set.slot_count();
  EXPECT_GE(slots * 3, ids.size() * 4);
  for (const std::string& id : ids) set.insert(id);
  EXPECT_EQ(set.slot_count(), slots);
  // Reserving less than held never shrinks.
  set.reserve(1);
  EXPECT_EQ(set.slot_count(), slots);
  for (const std::string& id : ids) EXPECT_TRUE(set.contains(id));
}

TEST(FlatIdSet, ReserveAfterInsertionsRehashesWhatIsHeld) {
  const std::vector<std::string> ids = numbered("tx-", 500);
  FlatIdSet set;
  for (size_t i = 0; i < 100; ++i) set.insert(ids[i]);
  set.reserve(100000);
  for (size_t i = 0; i < 100; ++i) EXPECT_TRUE(set.contains(ids[i]));
  for (size_t i = 100; i < 500; ++i) EXPECT_FALSE(set.contains(ids[i]));
}

TEST(FlatIdSet, ClearEmptiesAndKeepsSlots) {
  const std::vector<std::string> ids = numbered("cap-", 100);
  FlatIdSet set;
  for (const std::string& id : ids) set.insert(id);
  const size_t slots = set.slot_count();
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.slot_count(), slots);
  for (const std::string& id : ids) EXPECT_FALSE(set.contains(id));
  EXPECT_TRUE(set.insert(ids[7]));
  EXPECT_EQ(set.size(), 1u);
}

TEST(FlatSet, EqualHashesAreToldApartByContent) {
  const std::vector<std::string> ids = numbered("k", 300);
  FlatSet<std::string_view, SameHash> set;
  for (const std::string& id : ids) ASSERT_TRUE(set.insert(id));
  EXPECT_EQ(set.size(), ids.size());
  for (const std::string& id : ids) {
    EXPECT_TRUE(set.contains(id));
    EXPECT_FALSE(set.insert(id));
  }
  EXPECT_FALSE(set.contains("k300"));
  EXPECT_FALSE(set.contains(""));
  EXPECT_TRUE(set.insert(""));
  EXPECT_TRUE(set.contains(""));
}

TEST(FlatSet, AKeyHashingToTheEmptyMarkStillCounts) {
  FlatSet<std::string_view, ZeroHash> set;
  EXPECT_TRUE(set.insert("a"));
  EXPECT_TRUE(set.insert("b"));
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert("a"));
  EXPECT_TRUE(set.contains("b"));
  EXPECT_TRUE(set.contains(""));
  EXPECT_FALSE(set.contains("c"));
  EXPECT_EQ(set.size(), 3u);
}

TEST(FlatSet, ClustersOfDifferentHashesInterleave) {
  // Keys of lengths 1 and 2 start probing at slots 1 and 2 and run into
  // each other's cluster; each must still find exactly its own keys.
  FlatSet<std::string_view, LengthHash> set;
  const std::vector<std::string> ones = {"a", "b", "c", "d", "e"};
  const std::vector<std::string> twos = {"aa", "bb", "cc", "dd", "ee"};
  for (size_t i = 0; i < ones.size(); ++i) {
    EXPECT_TRUE(set.insert(ones[i]));
    EXPECT_TRUE(set.insert(twos[i]));
  }
  for (size_t i = 0; i < ones.size(); ++i) {
    EXPECT_TRUE(set.contains(ones[i]));
    EXPECT_TRUE(set.contains(twos[i]));
  }
  EXPECT_FALSE(set.contains("f"));
  EXPECT_FALSE(set.contains("ff"));
  EXPECT_FALSE(set.contains("ab"));
  EXPECT_EQ(set.size(), 10u);
}

TEST(FlatIdMap, KeepsTheFirstValueForAKey) {
  FlatIdMap<int> map;
  auto [value, added] = map.try_emplace("acct-1", 1);
  EXPECT_TRUE(added);
  EXPECT_EQ(*value, 1);
  auto [again, added_again] = map.try_emplace("acct-1", 2);
  EXPECT_FALSE(added_again);
  EXPECT_EQ(*again, 1);
  ASSERT_NE(map.find("acct-1"), nullptr);
  EXPECT_EQ(*map.find("acct-1"), 1);
  EXPECT_EQ(map.find("acct-2"), nullptr);
  *map.find("acct-1") = 5;
  EXPECT_EQ(*map.find("acct-1"), 5);
  const FlatIdMap<int>& view = map;
  EXPECT_EQ(*view.find("acct-1"), 5);
}

TEST(FlatIdMap, ValuesSurviveGrowth) {
  const std::vector<std::string> ids = numbered("acct-", 5000);
  FlatIdMap<size_t> map;
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_TRUE(map.try_emplace(ids[i], i).second);
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t* value = map.find(ids[i]);
    ASSERT_NE(value, nullptr) << ids[i];
    EXPECT_EQ(*value, i);
  }
}

TEST(FlatIdMap, AgreesWithAStandardSetOnMixedOperations) {
  // A fixed pseudo-random walk over a small key space, so inserts hit both
  // new and present keys across several growths.
  std::vector<std::string> keys = numbered("", 2000);
  keys.push_back("");
  FlatIdMap<size_t> map;
  std::set<std::string_view> model;
  uint64_t state = 12345;
  for (int step = 0; step < 20000; ++step) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::string& key = keys[(state >> 33) % keys.size()];
    const bool added = map.try_emplace(key, step).second;
    EXPECT_EQ(added, model.insert(key).second) << key;
    EXPECT_EQ(map.size(), model.size());
  }
  for (const std::string& key : keys) EXPECT_EQ(map.contains(key), model.contains(key)) << key;
}

TEST(FlatSet, PairKeysWithTheirOwnHash) {
  using Pair = std::pair<const void*, const void*>;
  struct PairHash {
    uint64_t operator()(const Pair& p) const {
      return combine_hashes(hash_word(reinterpret_cast<uintptr_t>(p.first)),
                            hash_word(reinterpret_cast<uintptr_t>(p.second)));
    }
  };
  int a = 0, b = 0;
  FlatSet<Pair, PairHash> set;
  EXPECT_TRUE(set.insert({&a, &b}));
  EXPECT_TRUE(set.insert({&b, &a}));
  EXPECT_FALSE(set.insert({&a, &b}));
  EXPECT_FALSE(set.contains({&a, &a}));
  EXPECT_NE(PairHash{}({&a, &b}), PairHash{}({&b, &a}));
}

}  // namespace
}  // namespace tarnu::platform
