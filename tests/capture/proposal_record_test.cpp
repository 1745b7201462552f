// The ProposalRecord form on every input path: the optional revision and
// undo (absent, null, zero, u64 limits), the array form's seven required
// elements, nested proposal and undo errors, lists of records, and a whole
// record with every part filled through every writer and reader.
#include "capture/proposal_record.hpp"

#include <gtest/gtest.h>

#include "json/record_paths.hpp"

namespace tarnu::capture {
namespace {

using ProposalRecordList = json::ListOf<json::RecordOf<ProposalRecord>>;

using json::testing::accepted;
using json::testing::Case;
using json::testing::check_cases;
using json::testing::check_round_trip;

const json::testing::Readers<ProposalRecord> kRecord = json::testing::engine_readers<ProposalRecord>();

// These constants are built from one another, and namespace-scope objects are initialised from top
// to bottom within a file, so kContent has to stay above kHead and kSeven. It names no deletions,
// and the accepted cases below return it unchanged, so an empty deletions list is left out by the
// writer.
const std::string kContent =
    R"({"numbersReviewed":false,"entitiesToCreate":[],"entitiesToUpdate":[],"relationsToCreate":[],)"
    R"("eventsToCreate":[],"uncertainty":[]})";
// The closing brace is missing so that optional members can be appended. The text is 245
// characters long, so whatever follows starts at column 246; a changed sample value here shifts
// the columns expected below.
const std::string kHead = R"({"id":"p1","captureId":"c1","status":"PENDING","content":)" + kContent +
                          R"(,"provider":"local","createdAt":"2024-01-01","entityIds":[])";
const std::string kBareRecord = kHead + "}";
// The account and transaction ids of an undo are not listed, and the text still comes back
// unchanged, so empty id lists are omitted on writing. The three lists inside before and after are
// written even when empty.
const std::string kUndoText = R"({"appliedRevision":2,"before":{"entities":[],"relations":[],"events":[]},)"
                              R"("after":{"entities":[],"relations":[],"events":[]}})";
const std::string kRecordKeys =
    ", expected one of `id`, `captureId`, `status`, `content`, `provider`, `createdAt`, `entityIds`, "
    "`baseRevision`, `undo`";
const std::string kRecordShort = ", expected struct ProposalRecord with 9 elements";
// The seven required elements without the closing bracket, 174 characters in all, so that each
// array case can add the optional elements it needs.
const std::string kSeven = R"(["p1","c1","PENDING",)" + kContent + R"(,"local","2024-01-01",[])";

// The extra text must begin with its own comma, because the fixed part ends directly after the
// entityIds list.
std::string with(const std::string& extra) { return kHead + extra + "}"; }

// A present zero is not the same as none: baseRevision 0 is written back, while null disappears.
// The upper limit is 18446744073709551615; one more no longer fits an integer, is read as floating
// point and fails as a wrong type. A -1 is still an integer and so fails as a wrong value instead.
TEST(ProposalRecordForm, ObjectForm) {
  // Nested faults surface with their own message and position and no mention of the outer key: in
  // the bad undo case, column 274 is the last digit of -2 inside the undo object. The case without
  // entityIds cuts the 15 characters of that member off the end of kHead, and the one that puts
  // undo first drops the opening brace with substr(1) and supplies its own.
  check_cases(
      kRecord,
      {
          accepted("optional keys absent", kBareRecord, kBareRecord),
          accepted("null revision and undo are left out", with(R"(,"baseRevision":null,"undo":null)"), kBareRecord),
          accepted("revision zero is present", with(R"(,"baseRevision":0)"), with(R"(,"baseRevision":0)")),
          accepted("largest revision", with(R"(,"baseRevision":18446744073709551615)"),
                   with(R"(,"baseRevision":18446744073709551615)")),
          accepted("undo written after the revision",
                   R"({"undo":)" + kUndoText + R"(,"baseRevision":4,)" + kHead.substr(1) + "}",
                   with(R"(,"baseRevision":4,"undo":)" + kUndoText)),
          accepted("any status text",
                   R"({"id":"p1","captureId":"c1","status":"","content":)" + kContent +
                       R"(,"provider":"","createdAt":"","entityIds":["e1","e2"]})",
                   R"({"id":"p1","captureId":"c1","status":"","content":)" + kContent +
                       R"(,"provider":"","createdAt":"","entityIds":["e1","e2"]})"),
          {"revision beyond u64",
           with(R"(,"baseRevision":18446744073709551616)"),
           {"invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 281",
            "invalid type: floating point `1.8446744073709552e+19`, expected u64"}},
          {"negative revision",
           with(R"(,"baseRevision":-1)"),
           {"invalid value: integer `-1`, expected u64 at line 1 column 263",
            "invalid value: integer `-1`, expected u64"}},
          {"revision with a fraction",
           with(R"(,"baseRevision":1.0)"),
           {"invalid type: floating point `1.0`, expected u64 at line 1 column 264",
            "invalid type: floating point `1.0`, expected u64"}},
          {"text revision",
           with(R"(,"baseRevision":"5")"),
           {R"(invalid type: string "5", expected u64 at line 1 column 264)",
            R"(invalid type: string "5", expected u64)"}},
          {"empty object", "{}", {"missing field `id` at line 1 column 2", "missing field `id`"}},
          {"only id",
           R"({"id":"p1"})",
           {"missing field `captureId` at line 1 column 11", "missing field `captureId`"}},
          {"without entityIds",
           kHead.substr(0, kHead.size() - 15) + "}",
           {"missing field `entityIds` at line 1 column 231", "missing field `entityIds`"}},
          {"null entityIds",
           R"({"entityIds":null})",
           {"invalid type: null, expected a sequence at line 1 column 17",
            "invalid type: null, expected a sequence"}},
          {"capitalised key with every required key present",
           with(R"(,"CaptureId":"c1")"),
           {"unknown field `CaptureId`" + kRecordKeys + " at line 1 column 257",
            "unknown field `CaptureId`" + kRecordKeys}},
          {"repeated id with the same value",
           R"({"id":"p1","id":"p1"})",
           {"duplicate field `id` at line 1 column 15", "missing field `captureId`"}},
          {"null content",
           R"({"content":null})",
           {"invalid type: null, expected struct Proposal at line 1 column 15",
            "invalid type: null, expected struct Proposal"}},
          {"a bad proposal fails the record",
           R"({"content":{"uncertainty":[1]}})",
           {"invalid type: integer `1`, expected a string at line 1 column 28",
            "invalid type: integer `1`, expected a string"}},
          {"a bad undo fails the record",
           with(R"(,"undo":{"appliedRevision":-2})"),
           {"invalid value: integer `-2`, expected u64 at line 1 column 274",
            "invalid value: integer `-2`, expected u64"}},
          {"not a record",
           "true",
           {"invalid type: boolean `true`, expected struct ProposalRecord at line 1 column 4",
            "invalid type: boolean `true`, expected struct ProposalRecord"}},
      });
}

// Both optional keys come last, so the array may end after seven, eight or nine elements. To give
// an undo without a revision, null has to hold index 7. In the ten-element case the first two
// nulls count as none for baseRevision and undo, and only the third is surplus, at column 186.
TEST(ProposalRecordForm, ArrayForm) {
  check_cases(
      kRecord,
      {
          accepted("seven elements", kSeven + "]", kBareRecord),
          accepted("eight elements", kSeven + ",5]", with(R"(,"baseRevision":5)")),
          accepted("nine elements, null revision", kSeven + ",null," + kUndoText + "]",
                   with(R"(,"undo":)" + kUndoText)),
          {"six elements",
           R"(["p1","c1","PENDING",)" + kContent + R"(,"local","2024-01-01"])",
           {"invalid length 6" + kRecordShort + " at line 1 column 172", "invalid length 6" + kRecordShort}},
          {"empty array",
           "[]",
           {"invalid length 0" + kRecordShort + " at line 1 column 2", "invalid length 0" + kRecordShort}},
          {"ten elements",
           kSeven + ",null,null,null]",
           {"trailing characters at line 1 column 186", "invalid length 10, expected fewer elements in array",
            "invalid length 10, expected 9 elements in sequence",
            "invalid length 10, expected 9 elements in sequence"}},
      });
}

TEST(ProposalRecordForm, ListStopsAtTheFirstFaultyRecordWithItsMessage) {
  using List = ProposalRecordList;
  // The first two records are valid, so the failure can only come from the third, which has an id
  // and nothing else.
  const std::string text = "[" + kBareRecord + "," + kBareRecord + R"(,{"id":"p3"}])";
  Result<std::vector<ProposalRecord>> from_text =
      json::read_document<std::vector<ProposalRecord>>(text, &json::read_kind<List>);
  ASSERT_FALSE(from_text.ok());
  EXPECT_EQ(json::testing::strip_position(from_text.error()), "missing field `captureId`");
  // The text is well-formed JSON, so value() may be taken directly here; the fault appears only
  // when the tree is turned into records. The message does not say which list element failed.
  Result<std::vector<ProposalRecord>> from_value = json::kind_from_value<List>(json::parse_value(text).value());
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error(), "missing field `captureId`");
}

// g++ 12 with the sanitizers reports the freshly engaged undo as possibly
// uninitialized when it copies it (a false report: every member is
// value-initialised).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
TEST(ProposalRecordForm, ValueTreeListsKeysInByteOrder) {
  ProposalRecord r;
  r.base_revision = 0;
  // An undo counts as present once it is engaged, even with nothing in it, and the zero revision
  // counts as present too. Both are needed for the key list below to hold all nine names.
  r.undo.emplace();
  const std::string text = json::to_compact_text(json::record_to_value(r));
  std::vector<std::string> keys;
  // The tree is a named local because the loop below walks its members. Before C++23, a range-for
  // over a chain of temporaries would not keep the parsed value alive.
  const json::Value tree = json::parse_value(text).value();
  for (const json::Member& m : tree.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"baseRevision", "captureId", "content", "createdAt", "entityIds", "id",
                                            "provider", "status", "undo"}));
  // The keys above were read from a parsed tree, which sorts them itself, so they cannot prove the
  // order in the text. Finding the revision at offset 1, directly after the opening brace, does.
  EXPECT_EQ(text.find("\"baseRevision\":0,"), 1u);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

domain::Entity entity(const std::string& id) {
  domain::Entity e;
  e.id = id;
  e.name = "mail";
  e.template_id = "email";
  e.category = "account";
  e.status = "ACTIVE";
  e.privacy = "PRIVATE";
  e.tags = {"a", "b"};
  domain::Field f;
  f.id = "f1";
  // The field carries the id of the entity it belongs to, so both come from the same argument and
  // agree for whatever id is passed in.
  f.entity_id = id;
  f.key = "limit";
  f.value_type = "number";
  // A nested value with an unsigned and a fractional number, so that number kinds are exercised
  // inside a field and not only in proposed attributes.
  f.value = json::Value(json::Array{json::Value(uint64_t{5}), json::Value(-0.5)});
  f.privacy = "SECRET";
  f.searchable = true;
  f.source_of_truth = domain::SourceOfTruth{"vaultwarden", "vw", std::nullopt};
  e.fields.push_back(f);
  e.created_at = "2024-01-01T00:00:00+00:00";
  e.updated_at = "2024-02-01T00:00:00+00:00";
  return e;
}

// Here the parts that the short samples leave empty are filled: deletions, the undo's id lists,
// and entities, relations and events inside its two snapshots.
TEST(ProposalRecordForm, WholeRecordRoundTripsThroughEveryWriterAndReader) {
  ProposalRecord r;
  r.id = "p1";
  r.capture_id = "c1";
  r.status = "CONFIRMED";
  r.content.numbers_reviewed = true;
  r.content.uncertainty = {"是否续费？"};
  r.content.entities_to_delete.push_back(ProposedRemoval{"e0", "2024-01-01T00:00:00+00:00", "删掉"});
  ProposedEntity create;
  create.ref = "n1";
  create.name = "VPS";
  create.attributes.insert("ip", json::Value("10.0.0.1"));
  r.content.entities_to_create.push_back(create);
  r.content.relations_to_create.push_back(ProposedRelation{"n1", "e1", "USES", "", "uses"});
  r.content.events_to_create.push_back(ProposedEvent{"n1", "EXPIRY", "2025-01-01", "day", "MANUAL", "", "ends"});
  r.provider = "openai-compatible";
  r.created_at = "2024-03-01";
  r.entity_ids = {"e1", "n1"};
  // The largest u64 needs the u suffix, since the decimal literal does not fit a signed 64-bit
  // type.
  r.base_revision = 18446744073709551615u;
  ProposalUndo undo;
  undo.account_ids = {"acc1"};
  undo.transaction_ids = {"tx1"};
  undo.applied_revision = 7;
  undo.before.entities.push_back(entity("e1"));
  undo.after.entities.push_back(entity("e1"));
  // The snapshots hold the same entity id with different names, so swapping before and after on
  // any path would show up as a difference.
  undo.after.entities.back().name = "mail 2";
  domain::Relation rel;
  rel.id = "r1";
  rel.source_id = "n1";
  rel.type = "USES";
  rel.target_id = "e1";
  rel.privacy = "PRIVATE";
  rel.created_at = "2024-03-01T00:00:00+00:00";
  undo.after.relations.push_back(rel);
  domain::Event ev;
  ev.id = "v1";
  ev.entity_id = "n1";
  ev.type = "EXPIRY";
  ev.due_at = "2025-01-01";
  ev.due_precision = "day";
  ev.status = "UPCOMING";
  undo.after.events.push_back(ev);
  undo.before.events.push_back(ev);
  // Only the earlier event loses its precision, so the optional is absent in one snapshot and set
  // in the other. The reset acts on the copy in the list and leaves ev and the later snapshot as
  // they are.
  undo.before.events.back().due_precision.reset();
  // The undo is copied into the record only after it is complete; later changes to the local would
  // not reach r.
  r.undo = undo;
  check_round_trip(kRecord, r);
  // The default record is the opposite extreme: required texts are empty and both optional keys
  // are absent, and it must still read back equal.
  check_round_trip(kRecord, ProposalRecord{});
}

}  // namespace
}  // namespace tarnu::capture
