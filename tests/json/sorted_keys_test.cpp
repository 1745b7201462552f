// Reordering compact JSON text into sorted keys must give exactly the text
// a value tree of it writes (which keeps its keys sorted), at every depth,
// whatever the strings hold.

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/sorted_keys.hpp"
#include "json/writer.hpp"

namespace tarnu::json {
namespace {

TEST(SortedKeys, MatchesTheValueTreesOrder) {
  const char* cases[] = {
      R"({"b":1,"a":{"d":2,"c":3}})",
      R"([{"y":null,"x":true},[],{},"}{",{"k":[{"b":[],"a":{}}]}])",
      R"({"z":"}{\"\\","a":[1,{"y":-2.5e-7,"x":"]"}]})",
      // An escaped key sorts by its decoded bytes: '"' (0x22) before '#'.
      R"({"#":2,"\"":1})",
      R"({"z":1,"é":2,"a":3,"ab":4,"":5})",
      R"({"entitiesToCreate":[{"ref":"s1","name":"web-01","type":"Server","status":"ACTIVE","attributes":{},)"
      R"("notes":"","evidence":"服务器 web-01"}],"entitiesToUpdate":[],"relationsToCreate":[],"eventsToCreate":[],)"
      R"("uncertainty":[]})",
      R"("just a string")",
      "12",
      "null",
  };
  for (const char* text : cases) {
    Result<Value> tree = parse_value(text);
    ASSERT_TRUE(tree.ok()) << text;
    EXPECT_EQ(sort_object_keys(text), to_compact_text(*tree)) << text;
  }
}

TEST(SortedKeys, SortedTextStaysAsItIs) {
  const std::string sorted = R"({"a":{"c":3,"d":2},"b":[{"x":1,"y":2}]})";
  EXPECT_EQ(sort_object_keys(sorted), sorted);
}

}  // namespace
}  // namespace tarnu::json
