// The Proposal form on every input path (defaults, refusals, the array
// form's two required stretches, surplus), its writers' omissions, nesting of
// items and finance actions, and the window command argument `content`.
#include "capture/proposal.hpp"

#include "json/command_arg.hpp"

#include <gtest/gtest.h>

#include "json/record_paths.hpp"

namespace tarnu::capture {
namespace {

using json::testing::accepted;
using json::testing::Case;
using json::testing::check_cases;
using json::testing::check_round_trip;
using json::testing::compact;

// The readers that check_cases and check_round_trip drive, so one table row is put through the
// text paths and the value-tree path alike.
const json::testing::Readers<Proposal> kProposal = json::testing::engine_readers<Proposal>();

// A fragment without outer braces, spliced before or after other keys, so it must neither start
// nor end with a comma. Its keys follow the writer's order because it also stands in expected
// output. It must be defined ahead of kEmptyWritten: namespace-scope strings in one source file
// are initialised in the order of their definitions.
const std::string kRequired =
    R"("entitiesToCreate":[],"entitiesToUpdate":[],"relationsToCreate":[],"eventsToCreate":[],"uncertainty":[])";
// A default Proposal as written: numbersReviewed and the five required lists appear even when
// false or empty, while an empty financeActions or delete list leaves no key.
const std::string kEmptyWritten = R"({"numbersReviewed":false,)" + kRequired + "}";
// The tail of the unknown-key message. The names run in declaration order, the order identify_key
// counts in, so adding or moving a field changes both this text and the indexes tested below.
const std::string kProposalKeys =
    ", expected one of `financeActions`, `numbersReviewed`, `entitiesToCreate`, `entitiesToUpdate`, "
    "`relationsToCreate`, `eventsToCreate`, `uncertainty`, `entitiesToDelete`, `relationsToDelete`, "
    "`eventsToDelete`";
// The 10 counts the defaulted fields too, although seven elements are enough for a successful
// read.
const std::string kProposalShort = ", expected struct Proposal with 10 elements";

// The five required keys, empty, then `extra`.
std::string proposal_with(const std::string& extra) { return "{" + kRequired + extra + "}"; }

// Where a failure is noticed decides its column. A missing key shows only at the closing brace,
// column 66 in the row that lacks entitiesToUpdate and uncertainty, and the earlier declared of
// the two is named. An unknown or repeated key is refused as soon as its name ends: the second
// uncertainty spans columns 106 to 118. A bad value fails at once, so the rows with a bad entity
// or uncertainty element never get as far as their missing keys.
TEST(ProposalForm, ObjectForm) {
  // The columns in the table rest on this length. kRequired is 103 characters; 25 for the opening
  // brace and `"numbersReviewed":false,` plus one closing brace make 129. In proposal_with(extra)
  // the leading comma of extra is therefore column 105, and `,"financeActions":null` ends at 105 +
  // 16 + 1 + 4 = 126.
  ASSERT_EQ(kEmptyWritten.size(), 129u);
  // In a refusal row the first text comes from reading JSON text and carries a position; the next
  // comes from reading a parsed tree and has none. An empty text means that path succeeds, with
  // the string after the list as its output. The tree visits keys in byte order, so it meets
  // financeActions before uncertainty and reports the 7, where the text path reports the 1.
  check_cases(
      kProposal,
      {
          accepted("five required keys: defaults fill the rest", proposal_with(""), kEmptyWritten),
          accepted("empty defaulted lists are left out",
                   proposal_with(R"(,"financeActions":[],"entitiesToDelete":[],"relationsToDelete":[],)"
                                 R"("eventsToDelete":[],"numbersReviewed":true)"),
                   R"({"numbersReviewed":true,)" + kRequired + "}"),
          {"empty object",
           "{}",
           {"missing field `entitiesToCreate` at line 1 column 2", "missing field `entitiesToCreate`"}},
          {"first missing in declaration order",
           R"({"entitiesToCreate":[],"relationsToCreate":[],"eventsToCreate":[]})",
           {"missing field `entitiesToUpdate` at line 1 column 66", "missing field `entitiesToUpdate`"}},
          {"null defaulted list",
           proposal_with(R"(,"financeActions":null)"),
           {"invalid type: null, expected a sequence at line 1 column 126",
            "invalid type: null, expected a sequence"}},
          {"null delete list",
           proposal_with(R"(,"eventsToDelete":null)"),
           {"invalid type: null, expected a sequence at line 1 column 126",
            "invalid type: null, expected a sequence"}},
          {"numbersReviewed not a boolean",
           proposal_with(R"(,"numbersReviewed":1)"),
           {"invalid type: integer `1`, expected a boolean at line 1 column 124",
            "invalid type: integer `1`, expected a boolean"}},
          {"null uncertainty element",
           R"({"uncertainty":[null]})",
           {"invalid type: null, expected a string at line 1 column 20", "invalid type: null, expected a string"}},
          {"capitalised key",
           R"({"Uncertainty":[]})",
           {"unknown field `Uncertainty`" + kProposalKeys + " at line 1 column 14",
            "unknown field `Uncertainty`" + kProposalKeys}},
          {"document order versus byte order",
           R"({"uncertainty":[1],"financeActions":7})",
           {"invalid type: integer `1`, expected a string at line 1 column 17",
            "invalid type: integer `7`, expected a sequence"}},
          {"repeated uncertainty: text refuses, a tree keeps the later value",
           proposal_with(R"(,"uncertainty":["later"])"),
           {"duplicate field `uncertainty` at line 1 column 118", ""},
           R"({"numbersReviewed":false,"entitiesToCreate":[],"entitiesToUpdate":[],"relationsToCreate":[],)"
           R"("eventsToCreate":[],"uncertainty":["later"]})"},
          {"a bad removal fails the proposal with its own message",
           proposal_with(R"(,"relationsToDelete":[{"id":"r1","evidence":"x"},{"id":"r2"}])"),
           {"missing field `evidence` at line 1 column 164", "missing field `evidence`"}},
          {"a bad entity item fails the proposal",
           R"({"entitiesToCreate":[{"name":"a","type":"t","status":"s","attributes":7}]})",
           {"invalid type: integer `7`, expected a map at line 1 column 71",
            "invalid type: integer `7`, expected a map"}},
          {"a finance action that is not an object",
           proposal_with(R"(,"financeActions":[7])"),
           {"invalid type: integer `7`, expected internally tagged enum Action at line 1 column 124",
            "invalid type: integer `7`, expected internally tagged enum Action"}},
      });
}

// In array form position stands for the key. Elements one and two have defaults, so an early end
// is passed over until the third element is needed: `[]`, `[[]]` and `[[],false]` all report
// length 2. Six elements fail for want of uncertainty, the seventh; with seven, the three delete
// lists default. A default covers an absent element only, so null for numbersReviewed is a type
// error.
TEST(ProposalForm, ArrayFormAndOtherKinds) {
  // Left without its closing bracket so that one row can close it and another can append an
  // eleventh element. It is 33 characters long, so after the comma the surplus element starts at
  // column 35, where the text path stops with trailing characters.
  const std::string ten = R"([[],false,[],[],[],[],[],[],[],[])";
  check_cases(
      kProposal,
      {
          {"empty array",
           "[]",
           {"invalid length 2" + kProposalShort + " at line 1 column 2", "invalid length 2" + kProposalShort}},
          {"only financeActions",
           "[[]]",
           {"invalid length 2" + kProposalShort + " at line 1 column 4", "invalid length 2" + kProposalShort}},
          {"the two defaulted elements",
           "[[],false]",
           {"invalid length 2" + kProposalShort + " at line 1 column 10", "invalid length 2" + kProposalShort}},
          {"six elements",
           "[[],false,[],[],[],[]]",
           {"invalid length 6" + kProposalShort + " at line 1 column 22", "invalid length 6" + kProposalShort}},
          accepted("seven elements", "[[],false,[],[],[],[],[]]", kEmptyWritten),
          accepted("ten elements", ten + "]", kEmptyWritten),
          {"null numbersReviewed element",
           "[[],null,[],[],[],[],[]]",
           {"invalid type: null, expected a boolean at line 1 column 8", "invalid type: null, expected a boolean"}},
          {"eleven elements",
           ten + ",[]]",
           {"trailing characters at line 1 column 35", "invalid length 11, expected fewer elements in array",
            "invalid length 11, expected 10 elements in sequence",
            "invalid length 11, expected 10 elements in sequence"}},
          {"string",
           R"("p")",
           {R"(invalid type: string "p", expected struct Proposal at line 1 column 3)",
            R"(invalid type: string "p", expected struct Proposal)"}},
          {"number",
           "1.5",
           {"invalid type: floating point `1.5`, expected struct Proposal at line 1 column 3",
            "invalid type: floating point `1.5`, expected struct Proposal"}},
          {"boolean",
           "false",
           {"invalid type: boolean `false`, expected struct Proposal at line 1 column 5",
            "invalid type: boolean `false`, expected struct Proposal"}},
          {"null",
           "null",
           {"invalid type: null, expected struct Proposal at line 1 column 4",
            "invalid type: null, expected struct Proposal"}},
      });
}

// The byte 0xff cannot occur in UTF-8. It sits in a string of an otherwise complete proposal, so
// no missing key can be the cause of the refusal.
TEST(ProposalForm, BytesReaderRefusesInvalidUtf8) {
  // The last piece is an ordinary literal because a raw one would keep `\xff` as four characters.
  // The escaped quote after it also ends the hex escape; a hex digit there would be absorbed into
  // it.
  const std::string text =
      R"({"entitiesToCreate":[],"entitiesToUpdate":[],"relationsToCreate":[],"eventsToCreate":[],)"
      "\"uncertainty\":[\"\xff\"]}";
  Result<Proposal> r = json::read_document<Proposal>(text, &json::read_record<Proposal>);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(json::testing::strip_position(r.error()), "invalid unicode code point");
}

// One value, two key orders. The direct writer follows declaration order, so entitiesToDelete
// comes after uncertainty; the value tree sorts by bytes and puts it between entitiesToCreate and
// entitiesToUpdate. The removal's empty optional is left out in both, not written as null.
TEST(ProposalForm, OnlyNonEmptyDeleteListIsWrittenLast) {
  Proposal p;
  p.entities_to_delete.push_back(ProposedRemoval{"e1", std::nullopt, "x"});
  EXPECT_EQ(compact(p),
            R"({"numbersReviewed":false,)" + kRequired + R"(,"entitiesToDelete":[{"id":"e1","evidence":"x"}]})");
  EXPECT_EQ(json::to_compact_text(json::record_to_value(p)),
            R"({"entitiesToCreate":[],"entitiesToDelete":[{"evidence":"x","id":"e1"}],"entitiesToUpdate":[],)"
            R"("eventsToCreate":[],"numbersReviewed":false,"relationsToCreate":[],"uncertainty":[]})");
}

// Serves as expected output and as input for full_proposal, so its keys must stay in the order the
// action writer uses.
const std::string kReverse =
    R"({"type":"ledger.reverse","transactionId":"t1","id":"r1","idempotencyKey":"k1","occurredAt":"2024-05-01"})";

// The row's input has the tag last and the other keys shuffled, which shows that the action reader
// does not depend on the tag coming first.
TEST(ProposalForm, FinanceActionsAreReadAndWrittenByTheActionForm) {
  check_cases(
      kProposal,
      {
          accepted("an action written with its tag first",
                   proposal_with(R"(,"financeActions":[{"occurredAt":"2024-05-01","idempotencyKey":"k1","id":"r1",)"
                                 R"("transactionId":"t1","type":"ledger.reverse"}])"),
                   R"({"financeActions":[)" + kReverse + R"(],"numbersReviewed":false,)" + kRequired + "}"),
      });
}

// Empty lists and maps stay on one line as `[]` or `{}`, while filled ones open a further level of
// two spaces. Empty strings are still written, but the entity's unset id, expected_updated_at and
// attributes_to_remove leave no key.
TEST(ProposalForm, IndentedLayout) {
  Proposal p;
  p.numbers_reviewed = true;
  p.uncertainty = {"which card?"};
  ProposedEntity e;
  e.ref = "n1";
  e.name = "VPS";
  p.entities_to_create.push_back(e);
  std::string out;
  json::PrettyWriter w(out);
  json::write_record(w, p);
  EXPECT_EQ(out,
            "{\n"
            "  \"numbersReviewed\": true,\n"
            "  \"entitiesToCreate\": [\n"
            "    {\n"
            "      \"ref\": \"n1\",\n"
            "      \"name\": \"VPS\",\n"
            "      \"type\": \"\",\n"
            "      \"status\": \"\",\n"
            "      \"attributes\": {},\n"
            "      \"notes\": \"\",\n"
            "      \"evidence\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"entitiesToUpdate\": [],\n"
            "  \"relationsToCreate\": [],\n"
            "  \"eventsToCreate\": [],\n"
            "  \"uncertainty\": [\n"
            "    \"which card?\"\n"
            "  ]\n"
            "}");
}

// Indexes count from zero, so the ten keys end at 9. The trailing space in the refused name shows
// that nothing is trimmed, and the message quotes the name with that space.
TEST(ProposalForm, IdentifiesKeysByExactName) {
  EXPECT_EQ(*json::identify_key<Proposal>("financeActions"), 0u);
  EXPECT_EQ(*json::identify_key<Proposal>("eventsToDelete"), 9u);
  Result<size_t> wrong = json::identify_key<Proposal>("uncertainty ");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "unknown field `uncertainty `" + kProposalKeys);
}

// Fills all ten fields with something other than their defaults, so a field dropped by a reader or
// a writer shows up in the round trip.
Proposal full_proposal() {
  Proposal p;
  Result<ledger::Action> action = json::kind_from_value<ledger::ActionKind>(json::parse_value(kReverse).value());
  EXPECT_TRUE(action.ok()) << action.error();
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
  // above and this check keeps a failed result from being dereferenced.
  if (action.ok()) p.finance_actions.push_back(*action);
  p.numbers_reviewed = true;
  ProposedEntity create;
  create.ref = "n1";
  create.name = "mail";
  create.type = "Email";
  create.status = "ACTIVE";
  create.attributes.insert("address", json::Value("a@example.org"));
  create.attributes.insert("n", json::Value(json::Object::from_members({{"deep", json::Value(1.25)}})));
  create.evidence = "my mail";
  p.entities_to_create.push_back(create);
  ProposedEntity update;
  update.id = "e9";
  update.expected_updated_at = "2024-01-01T00:00:00+00:00";
  update.name = "server";
  update.attributes_to_remove = {"ip"};
  p.entities_to_update.push_back(update);
  p.relations_to_create.push_back(ProposedRelation{"n1", "e9", "USES", "", "uses"});
  p.events_to_create.push_back(ProposedEvent{"n1", "EXPIRY", "2025", "year", "MANUAL", "", "ends"});
  p.uncertainty = {"amount?", ""};
  p.entities_to_delete.push_back(ProposedRemoval{"e2", "t", "drop"});
  p.relations_to_delete.push_back(ProposedRemoval{"r2", std::nullopt, "unlink"});
  p.events_to_delete.push_back(ProposedRemoval{"v2", std::nullopt, "\"quoted\""});
  return p;
}

// The full value exercises each field; the default one exercises the omitted keys, which must come
// back as empty lists.
TEST(ProposalForm, RoundTrip) {
  check_round_trip(kProposal, full_proposal());
  check_round_trip(kProposal, Proposal{});
}

// Failures here carry no position because the argument is already a parsed value. An absent key
// and arguments that are not an object give the same missing-key text, while an explicit null
// counts as present and is refused by the Proposal reader.
TEST(ProposalCommandArg, ReadsContentInPlaceAndWordsFailures) {
  const std::string prefix = "invalid args `content` for command `stage_proposal`: ";
  struct ArgCase {
    const char* what;
    std::string args;
    std::string error;  // "" when the read succeeds
  } cases[] = {
      {"argument present", R"({"captureId":"c1","content":)" + proposal_with("") + "}", ""},
      {"argument absent", R"({"captureId":"c1"})", prefix + "command stage_proposal missing required key content"},
      {"arguments not an object", "[1]", prefix + "command stage_proposal missing required key content"},
      {"null argument", R"({"content":null})", prefix + "invalid type: null, expected struct Proposal"},
      {"reader's own text, without position", R"({"content":{"uncertainty":[]}})",
       prefix + "missing field `entitiesToCreate`"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.what);
    Result<json::Value> args = json::parse_value(c.args);
    ASSERT_TRUE(args.ok());
    // A deep comparison needs this copy from before the read; afterwards there would be nothing to
    // compare the arguments with.
    const json::Value before = *args;
    Result<Proposal> read = proposal_command_arg("stage_proposal", "content", *args);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.error);
    EXPECT_TRUE(*args == before) << "the arguments are read in place, not consumed";
    // The overload taking an object must word its failures like the one taking a value. The `[1]`
    // row has no object to pass and is skipped here.
    if (args->is_object()) {
      Result<Proposal> from_object = proposal_command_arg("stage_proposal", "content", args->as_object());
      EXPECT_EQ(from_object.ok() ? "" : from_object.error(), c.error);
    }
  }
  EXPECT_EQ(json::command_arg_bytes_payload_error("confirm_proposal", "content"),
            "invalid args `content` for command `confirm_proposal`: command confirm_proposal expected a "
            "value for key content but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tarnu::capture
