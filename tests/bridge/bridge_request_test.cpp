// Reading the extension's requests: the exact tag, required fields and
// their types, favicon absent or null, undeclared keys ignored, the last of
// repeated keys, and the array form's exact length.
#include "bridge/bridge_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace tarnu::bridge {
namespace {

// What a request reads as, written out: "prepare|title|url|favicon" or
// "commit|title|url|favicon|identity", favicon "-" for none; or the error.
std::string shown(const Result<Request>& r) {
  // A refusal is shown as its bare error text, so the `bad` rows below compare the exact message
  // and not just the fact of a failure.
  if (!r.ok()) return r.error();
  // `&*r` is the address of the variant inside the Result. `get_if` gives null when the variant
  // holds the other kind, and the code then falls through to the commit case.
  if (const auto* p = std::get_if<PrepareCapture>(&*r)) {
    return "prepare|" + p->title + "|" + p->url + "|" + p->favicon.value_or("-");
  }
  // `std::get` throws if the variant holds neither kind, so a third kind of request would need its
  // own branch here before a row could use it.
  const auto& c = std::get<CommitCapture>(*r);
  return "commit|" + c.title + "|" + c.url + "|" + c.favicon.value_or("-") + "|" + c.identity_id;
}

// Each row is one JSON text and what it must read as. Many refused rows differ from an accepted
// one in a single point, such as a letter's case, a missing field or one array element too many,
// so a failing row points at the rule that changed.
TEST(ReadRequest, ObjectAndArrayForms) {
  struct Case {
    const char* why;
    const char* json;
    std::string expected;
  };
  // All refusals share this one text: the reply does not tell a wrong tag from a missing field or
  // a wrong type.
  const std::string bad = kBadRequest;
  const std::vector<Case> cases = {
      {"prepare without favicon", R"({"action":"prepare_capture","title":"T","url":"https://a.example/x"})",
       "prepare|T|https://a.example/x|-"},
      {"null favicon reads as absent", R"({"action":"prepare_capture","title":"T","url":"u","favicon":null})",
       "prepare|T|u|-"},
      {"favicon text", R"({"action":"prepare_capture","title":"T","url":"u","favicon":"data:x"})",
       "prepare|T|u|data:x"},
      {"undeclared keys are ignored", R"({"action":"prepare_capture","title":"T","url":"u","extra":[1,{"a":2}]})",
       "prepare|T|u|-"},
      {"identity_id of a prepare is ignored",
       R"({"action":"prepare_capture","title":"T","url":"u","identity_id":5})", "prepare|T|u|-"},
      {"last of repeated keys", R"({"action":"commit_capture","title":"A","title":"B","url":"u","identity_id":"i"})",
       "commit|B|u|-|i"},
      {"a repeated tag keeps its last value",
       R"({"action":"commit_capture","action":"prepare_capture","title":"T","url":"u"})", "prepare|T|u|-"},
      {"commit", R"({"action":"commit_capture","title":"T","url":"u","favicon":"f","identity_id":"mail"})",
       "commit|T|u|f|mail"},
      {"tag in other letter case", R"({"action":"Prepare_Capture","title":"T","url":"u"})", bad},
      {"tag with a space", R"({"action":"prepare_capture ","title":"T","url":"u"})", bad},
      {"unknown tag", R"({"action":"delete_vault","title":"T","url":"u"})", bad},
      {"tag not a text", R"({"action":1,"title":"T","url":"u"})", bad},
      {"no tag", R"({"title":"T","url":"u"})", bad},
      {"key in other letter case", R"({"action":"prepare_capture","Title":"T","url":"u"})", bad},
      {"missing url", R"({"action":"prepare_capture","title":"T"})", bad},
      {"missing identity_id", R"({"action":"commit_capture","title":"T","url":"u"})", bad},
      {"identityId is not identity_id", R"({"action":"commit_capture","title":"T","url":"u","identityId":"i"})",
       bad},
      {"title a number", R"({"action":"prepare_capture","title":7,"url":"u"})", bad},
      {"title null", R"({"action":"prepare_capture","title":null,"url":"u"})", bad},
      {"favicon a number", R"({"action":"prepare_capture","title":"T","url":"u","favicon":1})", bad},
      {"identity_id null", R"({"action":"commit_capture","title":"T","url":"u","identity_id":null})", bad},
      {"array prepare", R"(["prepare_capture","T","u",null])", "prepare|T|u|-"},
      {"array prepare with favicon", R"(["prepare_capture","T","u","f"])", "prepare|T|u|f"},
      {"array commit", R"(["commit_capture","T","u",null,"i"])", "commit|T|u|-|i"},
      {"array prepare without favicon", R"(["prepare_capture","T","u"])", bad},
      {"array prepare of 5 elements", R"(["prepare_capture","T","u",null,"i"])", bad},
      {"array commit of 4 elements", R"(["commit_capture","T","u","i"])", bad},
      {"array commit of 6 elements", R"(["commit_capture","T","u",null,"i",null])", bad},
      {"array with a wrong type", R"(["prepare_capture","T",3,null])", bad},
      {"empty array", "[]", bad},
      {"a text", R"("prepare_capture")", bad},
      {"null", "null", bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every row is valid JSON, those expected to be refused included, so a refusal comes from
    // `read_request` and not from the parser. Input that does not parse is tested over the socket
    // instead.
    Result<json::Value> value = json::parse_value(c.json, 128);
    // A row that does not parse ends the whole test here, because there is no value to hand to
    // `read_request`.
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(shown(read_request(*value)), c.expected);
  }
}

// The choices are filtered by category and privacy only. Status plays no part, and the order of
// the input is kept.
TEST(CollectIdentityChoices, ExactCategoriesAnyStatusInOrderNoneSecret) {
  // Privacy defaults to PRIVATE, so only the rows about privacy name it. The name is built from
  // the id, which lets the expected text prove that each choice carries its own entity's name.
  auto entity = [](const char* id, const char* category, const char* status, const char* privacy = "PRIVATE") {
    domain::Entity e;
    e.id = id;
    e.name = std::string("name of ") + id;
    e.category = category;
    e.status = status;
    e.privacy = privacy;
    return e;
  };
  // Of the eight entities three remain: b, a and c. Dropped are x (category in lower case), s
  // (another category), y (a space after the category), and h and i (right category, but SECRET).
  // b is ARCHIVED and a is PLANNED, yet both stay.
  const std::vector<domain::Entity> entities = {
      entity("b", "Identity", "ARCHIVED"),         entity("x", "email", "ACTIVE"),
      entity("a", "Email", "PLANNED", "PUBLIC"),   entity("s", "Service", "ACTIVE"),
      entity("h", "Email", "ACTIVE", "SECRET"),    entity("y", "Identity ", "ACTIVE"),
      entity("i", "Identity", "ACTIVE", "SECRET"), entity("c", "Email", "ACTIVE"),
  };
  std::string seen;
  // Joining the choices into one text checks their number, order and fields in a single
  // comparison.
  for (const IdentityChoice& c : collect_identity_choices(entities))
    seen += c.id + ":" + c.category + ":" + c.name + ";";
  // b comes before a, as in the input: sorting by id or grouping by category would fail here.
  EXPECT_EQ(seen, "b:Identity:name of b;a:Email:name of a;c:Email:name of c;");
  EXPECT_TRUE(collect_identity_choices({entity("s", "Service", "ACTIVE")}).empty());
}

}  // namespace
}  // namespace tarnu::bridge
