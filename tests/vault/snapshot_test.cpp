/*
 * Pins down how a Snapshot is read from and written to JSON: the exact error texts and positions,
 * the keys written, their order, and what is left out. Inputs are short literals, many built round
 * the three required graph lists, or one filled fixture file, and most go through the readers
 * named in kSnapshotPaths. What was read goes back out through the compact, indented, sorted or
 * value-tree writer and is compared as text or as a record. The tests share only constants, so
 * their order does not matter, but those using the fixture depend on its contents, one of them on
 * its exact bytes.
 */
#include "vault/snapshot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "json/command_arg.hpp"
#include "json/reader.hpp"
#include "json/record_paths.hpp"
#include "json/sorted_keys.hpp"
#include "json/writer.hpp"

namespace tarnu::vault {

using namespace domain;

namespace {

using OptionalSnapshot = json::Nullable<json::RecordOf<Snapshot>>;

using json::testing::Expect;
using json::testing::Path;

json::testing::Readers<Snapshot> snapshot_readers() { return json::testing::engine_readers<Snapshot>(); }

// The snapshot has no content reader of its own; the content paths are
// left out of these tables.
constexpr Path kSnapshotPaths[] = {Path::Text, Path::Bytes, Path::ValueTaken, Path::ValueBorrowed};

// Binary mode keeps line endings as they are on disk, which matters because one test compares the
// indented output with the fixture byte for byte. A file that cannot be opened gives an empty
// string rather than an error here, so it is the caller that notices.
std::string load_fixture(const std::string& name) {
  std::ifstream in(std::string(TARNU_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string compact(const Snapshot& s) {
  std::string out;
  json::write_record(out, s);
  return out;
}

std::string pretty(const Snapshot& s) {
  std::string out;
  json::PrettyWriter w(out);
  json::write_record(w, s);
  return out;
}

// Goes through a value tree instead of straight to text, so the keys come out in byte order and
// not in declaration order: entities before revision here, revision before entities in compact().
std::string tree_text(const Snapshot& s) { return json::to_compact_text(json::record_to_value(s)); }

// A failed read is recorded as a nonfatal failure and a default Snapshot is returned, so the
// calling test carries on. Tests that index into the result must therefore assert the sizes first.
// The error is only asked for when the expectation fails, never on a good result.
Snapshot read_text_or_die(const std::string& text) {
  Result<Snapshot> r = json::testing::read_via(snapshot_readers(), Path::Text, text);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r).value() : Snapshot{};
}

// The three members that an object form must have, without braces so that they can be joined to
// others.
constexpr const char* kGraph = R"("entities":[],"relations":[],"events":[])";
// The members under test come first, which keeps the expected columns independent of the graph
// lists: for "revision":-1 the brace takes column 1, the key columns 2 to 11, the colon 12, and
// the number ends at 14, the column expected below. The argument must not be empty, or the object
// would start with a comma.
std::string with_graph(const std::string& members) { return "{" + members + "," + kGraph + "}"; }

// The message without a position, as the tree readers give it; the text readers add one. For
// {"Entities":[]} that is column 11, the closing quote of the key, so the key is refused before
// its value or the missing lists are considered. The names follow the declaration order, so adding
// or moving a field changes this text. The cloud session is not among them.
const std::string kUnknown =
    "unknown field `Entities`, expected one of `ledgerAccounts`, `transactions`, `allocationRules`, "
    "`financeRecords`, `opaqueRecords`, `revision`, `entities`, `relations`, `events`, `captures`, "
    "`proposals`, `aiConfig`";

// Each case is read on the text, bytes and both tree paths; a case that
// reads names the compact text it writes back.
TEST(SnapshotJson, ReadingPaths) {
  struct Case {
    const char* what;
    std::string input;
    // The first text is for the readers of text and bytes, with line and column, the second for
    // the tree readers, which have no position. They can differ in more than that: a second
    // aiConfig key is a duplicate in text yet reads from a tree, and a thirteenth array element is
    // trailing characters at column 39 in text but a wrong length in a tree.
    Expect expect;
    // Defaults to empty so that cases which fail on each path can leave it out.
    std::string written = "";  // compact text written back, when it reads
  } cases[] = {
      {"graph lists alone",
       std::string("{") + kGraph + "}",
       {"", ""},
       R"({"revision":0,"entities":[],"relations":[],"events":[]})"},
      {"entities and events missing",
       R"({"relations":[]})",
       {"missing field `entities` at line 1 column 16", "missing field `entities`"}},
      {"only events missing",
       R"({"relations":[],"entities":[]})",
       {"missing field `events` at line 1 column 30", "missing field `events`"}},
      {"relations missing",
       R"({"events":[],"entities":[]})",
       {"missing field `relations` at line 1 column 27", "missing field `relations`"}},
      {"unknown key before missing ones", R"({"Entities":[]})", {kUnknown + " at line 1 column 11", kUnknown}},
      {"aiConfig null is none and left out",
       with_graph(R"("aiConfig":null)"),
       {"", ""},
       R"({"revision":0,"entities":[],"relations":[],"events":[]})"},
      {"aiConfig after a null one",
       with_graph(R"("aiConfig":null,"aiConfig":null)"),
       {"duplicate field `aiConfig` at line 1 column 27", ""}},
      {"aiConfig failure passes through",
       with_graph(R"("aiConfig":{"kind":"local"})"),
       {"missing field `baseUrl` at line 1 column 28", "missing field `baseUrl`"}},
      {"aiConfig of the wrong kind",
       with_graph(R"("aiConfig":7)"),
       {"invalid type: integer `7`, expected struct AiConfig at line 1 column 13",
        "invalid type: integer `7`, expected struct AiConfig"}},
      {"ledgerAccounts null",
       with_graph(R"("ledgerAccounts":null)"),
       {"invalid type: null, expected a sequence at line 1 column 22", "invalid type: null, expected a sequence"}},
      {"empty ledger lists are not written",
       with_graph(R"("ledgerAccounts":[],"transactions":[],"allocationRules":[],"financeRecords":[],)"
                  R"("opaqueRecords":[],"captures":[],"proposals":[])"),
       {"", ""},
       R"({"revision":0,"entities":[],"relations":[],"events":[]})"},
      {"revision at the u64 limit",
       with_graph(R"("revision":18446744073709551615)"),
       {"", ""},
       R"({"revision":18446744073709551615,"entities":[],"relations":[],"events":[]})"},
      {"revision -1",
       with_graph(R"("revision":-1)"),
       {"invalid value: integer `-1`, expected u64 at line 1 column 14",
        "invalid value: integer `-1`, expected u64"}},
      {"revision 2.0",
       with_graph(R"("revision":2.0)"),
       {"invalid type: floating point `2.0`, expected u64 at line 1 column 15",
        "invalid type: floating point `2.0`, expected u64"}},
      {"revision past the u64 limit",
       with_graph(R"("revision":18446744073709551616)"),
       {"invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 32",
        "invalid type: floating point `1.8446744073709552e+19`, expected u64"}},
      {"revision null",
       with_graph(R"("revision":null)"),
       {"invalid type: null, expected u64 at line 1 column 16", "invalid type: null, expected u64"}},
      {"financeRecords keep their values, objects in byte order",
       with_graph(R"("financeRecords":[null,5,{"b":1,"a":[-2,0.5]}])"),
       {"", ""},
       R"({"financeRecords":[null,5,{"a":[-2,0.5],"b":1}],"revision":0,"entities":[],"relations":[],"events":[]})"},
      {"financeRecords null",
       with_graph(R"("financeRecords":null)"),
       {"invalid type: null, expected a sequence at line 1 column 22", "invalid type: null, expected a sequence"}},
      {"an entity's failure ends the read unchanged",
       R"({"entities":[{"id":"e"}],"relations":[],"events":[]})",
       {"missing field `name` at line 1 column 23", "missing field `name`"}},
      {"third list element of the wrong kind",
       R"({"entities":[],"relations":[],"events":[{"id":"a","entityId":"b","type":"c","status":"d"},{"id":"a","entityId":"b","type":"c","status":"d"},7]})",
       {"invalid type: integer `7`, expected struct Event at line 1 column 141",
        "invalid type: integer `7`, expected struct Event"}},
      // Each collection is read by its own record's table: the element's
      // text comes back unchanged, whichever collection it sits in.
      {"a transaction's failure",
       with_graph(R"("transactions":[{}])"),
       {"missing field `id` at line 1 column 19", "missing field `id`"}},
      {"an account's failure",
       with_graph(R"("ledgerAccounts":[{"id":"a","name":"n"}])"),
       {"missing field `kind` at line 1 column 40", "missing field `kind`"}},
      {"an allocation rule's failure",
       with_graph(
           R"("allocationRules":[{"id":"a","resourceId":"r","effectiveFrom":"d","shares":[{"projectId":"p"}]}])"),
       {"missing field `weight` at line 1 column 94", "missing field `weight`"}},
      {"a capture as a short array",
       with_graph(R"("captures":[[]])"),
       {"invalid length 0, expected struct Capture with 5 elements at line 1 column 15",
        "invalid length 0, expected struct Capture with 5 elements"}},
      {"a proposal record's failure",
       with_graph(R"("proposals":[{"id":"p"}])"),
       {"missing field `captureId` at line 1 column 24", "missing field `captureId`"}},
      {"not a record",
       "null",
       {"invalid type: null, expected struct Snapshot at line 1 column 4",
        "invalid type: null, expected struct Snapshot"}},

      // Array form: elements 6 to 8 are required, the rest default.
      {"empty array",
       "[]",
       {"invalid length 6, expected struct Snapshot with 12 elements at line 1 column 2",
        "invalid length 6, expected struct Snapshot with 12 elements"}},
      {"array of six",
       "[[],[],[],[],[],3]",
       {"invalid length 6, expected struct Snapshot with 12 elements at line 1 column 18",
        "invalid length 6, expected struct Snapshot with 12 elements"}},
      {"array of seven",
       "[[],[],[],[],[],3,[]]",
       {"invalid length 7, expected struct Snapshot with 12 elements at line 1 column 21",
        "invalid length 7, expected struct Snapshot with 12 elements"}},
      {"array of eight",
       "[[],[],[],[],[],3,[],[]]",
       {"invalid length 8, expected struct Snapshot with 12 elements at line 1 column 24",
        "invalid length 8, expected struct Snapshot with 12 elements"}},
      {"array of nine with revision 5",
       "[[],[],[],[],[],5,[],[],[]]",
       {"", ""},
       R"({"revision":5,"entities":[],"relations":[],"events":[]})"},
      {"array of twelve, aiConfig null",
       "[[],[],[],[],[],5,[],[],[],[],[],null]",
       {"", ""},
       R"({"revision":5,"entities":[],"relations":[],"events":[]})"},
      {"array of twelve, aiConfig as an array",
       R"([[],[],[],[],[],5,[],[],[],[],[],["ollama","http://localhost:11434","m","","prompt"]])",
       {"", ""},
       R"({"revision":5,"entities":[],"relations":[],"events":[],"aiConfig":{"kind":"ollama","baseUrl":"http://localhost:11434","model":"m","apiKey":"","responseFormat":"prompt"}})"},
      {"array of thirteen",
       "[[],[],[],[],[],5,[],[],[],[],[],null,1]",
       {"trailing characters at line 1 column 39", "invalid length 13, expected fewer elements in array"}},
      {"array with a null list",
       "[null]",
       {"invalid type: null, expected a sequence at line 1 column 5", "invalid type: null, expected a sequence"}},
  };
  for (const Case& c : cases) {
    for (Path p : kSnapshotPaths) {
      Result<Snapshot> r = json::testing::read_via(snapshot_readers(), p, c.input);
      // Nonfatal, so one wrong message does not hide the results of the other paths and cases. A
      // good read counts as the empty text.
      EXPECT_EQ(json::testing::outcome(r), json::testing::expected_on(c.expect, p))
          << c.what << " | " << json::testing::path_name(p);
      // The result may only be dereferenced after a good read. An empty written text also skips
      // the comparison, as in the repeated aiConfig case, where the tree paths read but name no
      // output.
      if (r.ok() && !c.written.empty()) {
        EXPECT_EQ(compact(*r), c.written) << c.what << " | " << json::testing::path_name(p);
      }
    }
  }
}

// Null gives an empty optional, with leading white space allowed; other input falls through to the
// record reader or fails as a broken literal. In nil the second letter is the first that differs
// from null, hence column 2, while nul matches up to its end at column 3 and so reports the end of
// input instead.
TEST(SnapshotJson, OptionalSnapshotReader) {
  struct Case {
    std::string input;
    const char* expected;  // "none", "some" or the error
  } cases[] = {
      {" null", "none"},
      {std::string("{") + kGraph + "}", "some"},
      {"nil", "expected ident at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{}", "missing field `entities` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    Result<std::optional<Snapshot>> r =
        json::read_document<std::optional<Snapshot>>(c.input, &json::read_kind<OptionalSnapshot>);
    // Folds the three outcomes into one string. The error is tested first because the optional
    // inside can only be reached when the read succeeded.
    const std::string got = !r.ok() ? r.error() : (r->has_value() ? "some" : "none");
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

// The cloud session lives beside the snapshot: no writer carries it out of
// the vault, and every reader starts without one.
TEST(SnapshotJson, CloudSessionIsNeverWrittenAndReadsAsNone) {
  Snapshot s;
  s.revision = 3;
  // Filled in so that a writer carrying it out would change the texts below; the expected text is
  // the one a snapshot without a session gives.
  s.cloud_session = CloudSession{"token-abcdefghijklmnopqrstuvwxyz", "me@example.com", 1893456000000};
  const std::string expected = R"({"revision":3,"entities":[],"relations":[],"events":[]})";
  EXPECT_EQ(compact(s), expected);
  EXPECT_EQ(tree_text(s), R"({"entities":[],"events":[],"relations":[],"revision":3})");
  // The indented text is searched for the start of the session's first value instead of being
  // compared whole. Nothing else set in this snapshot contains that word.
  EXPECT_EQ(pretty(s).find("token"), std::string::npos);
  for (Path p : kSnapshotPaths) {
    Result<Snapshot> back = json::testing::read_via(snapshot_readers(), p, compact(s));
    // Fatal, because the next lines dereference the result.
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_FALSE(back->cloud_session.has_value()) << json::testing::path_name(p);
    EXPECT_EQ(back->revision, 3u);
  }
}

// The argument is read from a parsed value tree, so the messages carry no line or column, only a
// prefix naming the argument and the command. A missing key and arguments that are not an object
// give the same answer, while a key that is present with null reaches the record reader and gets
// its type error.
TEST(SnapshotJson, SaveSnapshotArgument) {
  struct Case {
    const char* what;
    std::string args;
    const char* expected;  // "" when it reads
  } cases[] = {
      {"argument present", std::string(R"({"snapshot":{)") + kGraph + "}}", ""},
      {"argument missing", R"({"other":1})",
       "invalid args `snapshot` for command `save_snapshot`: command save_snapshot missing required key snapshot"},
      {"arguments not an object", "[1]",
       "invalid args `snapshot` for command `save_snapshot`: command save_snapshot missing required key snapshot"},
      {"null argument", R"({"snapshot":null})",
       "invalid args `snapshot` for command `save_snapshot`: invalid type: null, expected struct Snapshot"},
      {"reader text without position", R"({"snapshot":{}})",
       "invalid args `snapshot` for command `save_snapshot`: missing field `entities`"},
      {"element error passes through", R"({"snapshot":{"entities":[5],"relations":[],"events":[]}})",
       "invalid args `snapshot` for command `save_snapshot`: invalid type: integer `5`, expected struct Entity"},
  };
  for (const Case& c : cases) {
    Result<json::Value> args = json::parse_value(c.args);
    ASSERT_TRUE(args.ok());
    // A deep comparison needs a copy from before the call; it shows that the reader neither moves
    // out of the argument nor changes it.
    const json::Value before = *args;
    Result<Snapshot> r = snapshot_command_arg(*args);
    EXPECT_EQ(json::testing::outcome(r), c.expected) << c.what;
    EXPECT_EQ(*args, before) << c.what << ": the argument is read in place";
  }
  EXPECT_EQ(json::command_arg_bytes_payload_error("save_snapshot", "snapshot"),
            "invalid args `snapshot` for command `save_snapshot`: command save_snapshot expected a value for key "
            "snapshot but the IPC call used a bytes payload");
}

// The local web's answers are written with their keys in order at once:
// the very bytes that sorting the compact text gives, at every depth of
// every collection (value trees inside, such as finance records, included).
TEST(SnapshotJson, TheSortedWriterWritesWhatSortingTheCompactTextGives) {
  Snapshot s = read_text_or_die(load_fixture("snapshot_full.json"));
  // Adds nested objects with keys out of byte order at several depths, one inside an array.
  // Objects held as value trees come out in byte order even from the compact writer, as the
  // financeRecords case above shows, so the difference between the two texts comes from the
  // records' own fields.
  s.opaque_records.push_back(
      json::Reader(R"({"kind":"Future","data":{"zeta":1,"alpha":{"b":[{"y":1,"x":2}],"a":null}}})")
          .read_value()
          .value());
  const std::string declared = compact(s);
  std::string sorted;
  json::SortedCompactWriter writer(sorted);
  json::write_record(writer, s);
  EXPECT_EQ(sorted, json::sort_object_keys(declared));
  // Guards the comparison above: if the two texts were equal already, a writer that sorted nothing
  // would pass it. Reading the sorted text back then shows that key order has no effect on the
  // record.
  EXPECT_NE(sorted, declared) << "the fixture has keys out of byte order";
  EXPECT_EQ(read_text_or_die(sorted), s);
}

// The fixture holds every collection filled (fields with sources of truth,
// proposals with undo data, ledger accounts, transactions, allocation
// rules, settings). It is the indented form exactly; every writer's output
// reads back to the same snapshot on every reader.
TEST(SnapshotJson, FullSnapshotRoundTripsThroughEveryWriterAndReader) {
  const std::string fixture = load_fixture("snapshot_full.json");
  // A fixture that could not be opened reads as empty, so this stops the test with a clear cause.
  ASSERT_FALSE(fixture.empty());
  const Snapshot s = read_text_or_die(fixture);
  ASSERT_EQ(s.entities.size(), 2u);
  ASSERT_EQ(s.proposals.size(), 1u);
  ASSERT_TRUE(s.proposals[0].undo.has_value());
  ASSERT_TRUE(s.ai_config.has_value());
  // The largest u64. Passing it through a double anywhere would round it to 18446744073709551616,
  // so this value checks that the revision stays an integer.
  EXPECT_EQ(s.revision, 18446744073709551615u);

  // Exact equality, so the fixture has to be kept in the writer's own layout, white space at its
  // end included.
  EXPECT_EQ(pretty(s), fixture);

  // Three texts times four paths make twelve reads, each compared with the first snapshot.
  const std::string written[] = {compact(s), pretty(s), tree_text(s)};
  for (const std::string& text : written) {
    for (Path p : kSnapshotPaths) {
      Result<Snapshot> back = json::testing::read_via(snapshot_readers(), p, text);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_TRUE(*back == s) << json::testing::path_name(p) << " | " << text.substr(0, 60);
    }
  }
  // The same trip without any text in between: record to value tree and straight back.
  Result<Snapshot> taken = json::record_from_value<Snapshot>(json::record_to_value(s));
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_TRUE(*taken == s);
}

// The top-level keys of a written object, in the order the text has them.
std::string written_keys(const std::string& text) {
  json::Reader r(text);
  std::string keys, key;
  EXPECT_TRUE(r.begin_object().ok());
  for (;;) {
    Result<bool> more = r.next_key(key);
    // The end of the object and a failed key read both end the loop, and the keys gathered so far
    // are returned.
    if (!more.ok() || !*more) break;
    EXPECT_TRUE(r.object_colon().ok());
    // The value must be consumed whole before the next key can be read. This also steps over
    // nested objects, so only top-level keys are listed.
    EXPECT_TRUE(r.read_value().ok());
    // A space follows each key, the last one too, which is why the expected lists end in a space.
    keys += key + " ";
  }
  return keys;
}

// Compact and indented text share the declaration order; the value tree
// lists its keys in byte order, aiConfig first.
TEST(SnapshotJson, KeyOrderOfEachWriter) {
  // The fixture must fill each collection and aiConfig here, since empty lists and an absent
  // aiConfig are not written and their keys would be missing from the lists.
  const Snapshot s = read_text_or_die(load_fixture("snapshot_full.json"));
  const std::string declaration =
      "ledgerAccounts transactions allocationRules financeRecords opaqueRecords revision entities relations "
      "events captures proposals aiConfig ";
  EXPECT_EQ(written_keys(compact(s)), declaration);
  EXPECT_EQ(written_keys(pretty(s)), declaration);
  EXPECT_EQ(
      written_keys(tree_text(s)),
      "aiConfig allocationRules captures entities events financeRecords ledgerAccounts opaqueRecords proposals "
      "relations revision transactions ");
}

}  // namespace
}  // namespace tarnu::vault
