// Leg: the nested money, the two optional ids left out when none, the array
// form of 2 to 4 elements, and the refusals with their positions.
#include <gtest/gtest.h>

#include "ledger/leg.hpp"
#include "ledger_paths.hpp"

namespace tarnu::ledger {
namespace {

using json::testing::check_paths;
using json::testing::check_round_trip;
using json::testing::PathCase;

// The money object shared by the cases, spliced in by joining adjacent string literals. It is 26
// bytes long, and the column of the five-element case counts on that length.
#define M R"({"amount":"1","asset":"A"})"

// Each case gives a name, the input and the expected answer, where "ok" is followed by the leg as
// written back. Further texts give the answers of paths that report the fault differently. For the
// repeated projectId, one answer is the duplicate at column 29, where the second key ends, and the
// other is the missing accountId. With five elements the text fails at column 43, where the extra
// "x" begins, while the other answers give the length 5.
const PathCase kLegCases[] = {
    {"only the required keys; written back with those two only", R"({"accountId":"a","money":)" M "}",
     R"(ok {"accountId":"a","money":)" M "}"},
    {"null ids read as none and are not written back",
     R"({"projectId":null,"accountId":"a","resourceId":null,"money":)" M "}",
     R"(ok {"accountId":"a","money":)" M "}"},
    {"an empty id is set and written back", R"({"accountId":"a","money":)" M R"(,"projectId":""})",
     R"(ok {"accountId":"a","money":)" M R"(,"projectId":""})"},
    {"resource set, project none: written in declaration order",
     R"({"resourceId":"r","money":)" M R"(,"accountId":"a"})",
     R"(ok {"accountId":"a","money":)" M R"(,"resourceId":"r"})"},
    {"a money in its array form", R"({"accountId":"a","money":["1","A"]})", R"(ok {"accountId":"a","money":)" M "}"},
    {"a repeat after null still counts as met", R"({"projectId":null,"projectId":"p"})",
     "duplicate field `projectId` at line 1 column 29", "missing field `accountId`"},
    {"neither required key: accountId is reported", "{}", "missing field `accountId` at line 1 column 2"},
    {"money missing", R"({"accountId":"a"})", "missing field `money` at line 1 column 17"},
    {"a key differing only in case is unknown; the list names all four", R"({"AccountId":"a"})",
     "unknown field `AccountId`, expected one of `accountId`, `money`, `projectId`, `resourceId` at line 1 "
     "column 12"},
    {"money null", R"({"accountId":"a","money":null})",
     "invalid type: null, expected struct Money at line 1 column 29"},
    {"a fault inside the money passes up unchanged", R"({"accountId":"a","money":{"amount":1}})",
     "invalid type: integer `1`, expected a string at line 1 column 36"},
    {"accountId null", R"({"accountId":null})", "invalid type: null, expected a string at line 1 column 17"},
    {"a project id as a number", R"({"accountId":"a","projectId":7})",
     "invalid type: integer `7`, expected a string at line 1 column 30"},
    {"array of two reads like the object", R"(["a",)" M "]", R"(ok {"accountId":"a","money":)" M "}"},
    {"array with a null project and a resource", R"(["a",)" M R"(,null,"r"])",
     R"(ok {"accountId":"a","money":)" M R"(,"resourceId":"r"})"},
    {"array of one text", R"(["a"])", "invalid length 1, expected struct Leg with 4 elements at line 1 column 5"},
    {"empty array", "[]", "invalid length 0, expected struct Leg with 4 elements at line 1 column 2"},
    {"a first element of the wrong type before the length", "[5]",
     "invalid type: integer `5`, expected a string at line 1 column 2"},
    {"five elements", R"(["a",)" M R"(,null,null,"x"])", "trailing characters at line 1 column 43",
     "invalid length 5, expected fewer elements in array", "invalid length 5, expected 4 elements in sequence",
     "invalid length 5, expected 4 elements in sequence"},
    {"a leg as a text", R"("a")", R"(invalid type: string "a", expected struct Leg at line 1 column 3)"},
    {"a leg as a number", "12", "invalid type: integer `12`, expected struct Leg at line 1 column 2"},
};

#undef M

TEST(LegPaths, EveryCaseOnEveryPath) {
  for (const PathCase& c : kLegCases) check_paths(kLegCodec, c);
}

// An index is the key's place in the record, from 0 for accountId to 3 for resourceId. The error
// has no position here; in the table above the same kind of message ends with a line and column.
TEST(LegKeys, PlacesInDeclarationOrder) {
  EXPECT_EQ(*json::identify_key<Leg>("accountId"), 0u);
  EXPECT_EQ(*json::identify_key<Leg>("resourceId"), 3u);
  EXPECT_EQ(json::identify_key<Leg>("accountid").error(),
            "unknown field `accountid`, expected one of `accountId`, `money`, `projectId`, `resourceId`");
}

TEST(LegWriters, PrettyNestsTheMoneyOneLevelDeeper) {
  // The values follow declaration order: account, money, project, resource. The project is none,
  // so its key is left out instead of being written as null.
  std::string out = json::testing::pretty_text(kLegCodec.write, Leg{"a", {"1", "A"}, std::nullopt, "r"});
  EXPECT_EQ(out,
            "{\n  \"accountId\": \"a\",\n  \"money\": {\n    \"amount\": \"1\",\n    \"asset\": \"A\"\n  },\n"
            "  \"resourceId\": \"r\"\n}");
}

TEST(LegRoundTrip, EveryWriterAndReader) {
  check_round_trip(kLegCodec, Leg{"a", {"1", "A"}, std::nullopt, std::nullopt});
  // The empty account and project ids must come back as set and empty; a reader or writer that
  // took an empty project id for none would fail here, as the leg above covers none itself.
  check_round_trip(kLegCodec, Leg{"", {"-0.01", "USD"}, "", "r"});
}

}  // namespace
}  // namespace tarnu::ledger
