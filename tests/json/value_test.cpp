// Value trees: objects keep each key once, in byte order; later members win.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/content.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarnu::json {
namespace {

// Builds objects through from_members, insert and parse_value and checks them by listed keys,
// member by member or as compact text. Content is then buffered once straight from text and once
// from a parsed tree, and turned back into a tree to show what each route keeps. The tests share
// no state, and a parse is asserted ok before its result is dereferenced.
std::vector<std::string> keys_of(const Object& object) {
  std::vector<std::string> keys;
  for (const Member& m : object) keys.push_back(m.key);
  return keys;
}

TEST(ObjectOrder, KeysSortByUnsignedBytesShorterPrefixFirst) {
  std::vector<Member> members;
  // The bytes C3 A9 sort after "z" (0x7A) only when compared as unsigned; as signed chars they
  // would be negative and come before "B".
  for (const char* key : {"valueType", "value", "b", "B", "\xc3\xa9", "z", "", "_"}) {
    members.push_back(Member{key, Value(1)});
  }
  const Object object = Object::from_members(std::move(members));
  EXPECT_EQ(keys_of(object), (std::vector<std::string>{"", "B", "_", "b", "value", "valueType", "z", "\xc3\xa9"}));
}

TEST(ObjectOrder, LaterMemberWinsSmallAndLarge) {
  // These counts pass 6, 20 and 200 members in, so the outcome must not depend on the length of
  // the list.
  for (int count : {3, 10, 100}) {
    std::vector<Member> members;
    // Every key twice, in reverse order, the second time with a higher value.
    for (int round = 0; round < 2; ++round) {
      for (int i = count - 1; i >= 0; --i) members.push_back(Member{"k" + std::to_string(i), Value(round)});
    }
    const Object object = Object::from_members(std::move(members));
    ASSERT_EQ(object.size(), static_cast<size_t>(count));
    for (const Member& m : object) EXPECT_EQ(m.value, Value(1)) << m.key;
    // Strictly less also rules out a repeated key. The order is by bytes, not by number: "k10"
    // comes before "k2".
    for (size_t i = 1; i < object.size(); ++i) EXPECT_LT(object.members()[i - 1].key, object.members()[i].key);
  }
}

TEST(ObjectOrder, ParsingRepeatsKeepsTheLastAndSorts) {
  Result<Value> v = parse_value(R"({"b":1,"a":2,"b":{"x":3},"a":null})");
  ASSERT_TRUE(v.ok());
  // The later member may be of another kind: "b" turns from a number into an object, and "a"
  // becomes null yet stays a member.
  EXPECT_EQ(to_compact_text(*v), R"({"a":null,"b":{"x":3}})");
}

TEST(ObjectAccess, InsertReplacesAndFindLooksUp) {
  Object object;
  object.insert("b", Value(1));
  object.insert("a", Value(2));
  object.insert("b", Value(3));
  EXPECT_EQ(keys_of(object), (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(object.find("b"), nullptr);
  EXPECT_EQ(*object.find("b"), Value(3));
  EXPECT_EQ(object.find("c"), nullptr);
  // "ab" would belong between "a" and "b", so a search that stops at the first key not below it
  // lands on "b" and must still compare for equality.
  EXPECT_EQ(object.find("ab"), nullptr);
}

TEST(ValueEquality, NumbersEqualOnlyInTheSameKind) {
  EXPECT_EQ(Value(5), Value(uint64_t{5}));  // non-negative signed is held as u64
  EXPECT_TRUE(Value(int64_t{-5}).is_i64());
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_EQ(Value(-0.0), Value(0.0));
  // The first array is a prefix of the second, so the lengths have to count.
  EXPECT_FALSE(Value(Array{Value(1)}) == Value(Array{Value(1), Value(2)}));
}

TEST(BufferedContent, FromTextKeepsDocumentOrderAndRepeats) {
  Result<Content> content =
      read_document<Content>(R"({"b":1,"a":-2,"b":[1.5,"s"]})", [](Reader& r) { return r.read_content(); });
  ASSERT_TRUE(content.ok()) << content.error();
  // This refers into the content, so the checks through it come before the content is moved into a
  // tree.
  const Content::Map& map = content->as_map();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].key, "b");
  EXPECT_EQ(map[1].key, "a");
  EXPECT_EQ(map[1].value.as_i64(), -2);
  EXPECT_EQ(map[2].value.as_list()[0].as_f64(), 1.5);
  // As a tree, the later "b" wins.
  EXPECT_EQ(to_compact_text(value_from_content(std::move(content).value())), R"({"a":-2,"b":[1.5,"s"]})");
}

TEST(BufferedContent, FromTreeHasByteOrderAndKeepsKinds) {
  Result<Value> tree = parse_value(R"({"z":18446744073709551615,"a":-1,"m":1.0})");
  ASSERT_TRUE(tree.ok());
  // The consuming call gets its own copy, because the tree is still needed for the comparison at
  // the end of each pass.
  for (Content content : {content_from_value_ref(*tree), content_from_value(Value(*tree))}) {
    const Content::Map& map = content.as_map();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].key, "a");
    EXPECT_EQ(map[0].value.kind(), Value::Kind::I64);
    EXPECT_EQ(map[1].value.kind(), Value::Kind::F64);
    // Sorted, "z" is last. Its value is the largest uint64_t, which neither a signed integer nor a
    // double can hold exactly.
    EXPECT_EQ(map[2].value.as_u64(), 18446744073709551615u);
    EXPECT_EQ(value_from_content(std::move(content)), *tree);
  }
}

}  // namespace
}  // namespace tarnu::json
