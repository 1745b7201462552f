// The record engine's table settings on small records of its own: the one-
// and two-key wordings, every value kind, omissions on write, defaults that
// are calls, the array-end rules, repeats in content buffered from text, a
// custom kind (a tagged enum read tag first), keys in any order and
// spelling, lists at their exact length and the cautious reserve.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/record_paths.hpp"

namespace tarnu::json::records {

struct One {
  std::string a;
  friend bool operator==(const One&, const One&) = default;
};
// The tag argument is unnamed and carries no data; its type picks the overload for One. The table
// pairs a key's name and kind with the member it fills.
constexpr auto json_record_of(RecordTag<One>) { return record<One>("One", key<Text>("a", &One::a)); }

struct Two {
  std::string a;
  std::optional<std::string> b;
  friend bool operator==(const Two&, const Two&) = default;
};
// b may be missing from an object, is none when the array form ends before it, and is left out on
// write when it holds none. So {"a":"x"} and ["x"] read as the same Two, which is written as
// {"a":"x"}.
constexpr auto json_record_of(RecordTag<Two>) {
  return record<Two>("Two", key<Text>("a", &Two::a),
                     key<OptionalText>("b", &Two::b).optional().none_at_array_end().omit_when_none());
}

// Shared by the tests in this file, because or_call is given a plain function without arguments. A
// test that looks at the numbers sets it to 0 first; otherwise they would depend on the reads made
// before.
int calls = 0;
std::string counted() { return "call " + std::to_string(++calls); }

struct Kinds {
  double amount = 0;
  uint64_t count = 0;
  std::vector<std::string> tags;
  Object attributes;
  std::vector<Value> records;
  std::optional<One> one;
  std::string first, second;
  friend bool operator==(const Kinds&, const Kinds&) = default;
};
// The order here is that of the array form, of compact text and of the default calls. Only amount
// has no setting for its absence, so {"amount":1} and [1] are complete. count has a default but no
// omission, and is therefore written even when it is 0.
constexpr auto json_record_of(RecordTag<Kinds>) {
  return record<Kinds>(
      "Kinds", key<F64>("amount", &Kinds::amount), key<U64>("count", &Kinds::count).or_default(),
      key<TextList>("tags", &Kinds::tags).or_default().omit_when_empty(),
      key<ValueMap>("attributes", &Kinds::attributes).or_default().omit_when_empty(),
      key<AnyValueList>("records", &Kinds::records).or_default().omit_when_empty(),
      key<Nullable<RecordOf<One>>>("one", &Kinds::one).optional().none_at_array_end().omit_when_none(),
      key<Text>("first", &Kinds::first).or_call(&counted), key<Text>("second", &Kinds::second).or_call(&counted));
}

struct Small {
  uint32_t n = 0;
  friend bool operator==(const Small&, const Small&) = default;
};
constexpr auto json_record_of(RecordTag<Small>) { return record<Small>("Small", key<U32>("n", &Small::n)); }

// A tagged enum: {"type":"circle","r":1} or {"type":"square","side":2}. The
// tag may stand anywhere; the body is read from the content left once the
// tag is known.
struct Circle {
  double r = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};
// The table knows r alone, without the tag. ShapeKind therefore has to take type out before the
// body is read, or the tag would be refused as an unknown field.
constexpr auto json_record_of(RecordTag<Circle>) { return record<Circle>("Circle", key<F64>("r", &Circle::r)); }
struct Square {
  double side = 0;
  friend bool operator==(const Square&, const Square&) = default;
};
constexpr auto json_record_of(RecordTag<Square>) {
  return record<Square>("Square", key<F64>("side", &Square::side));
}

using Shape = std::variant<Circle, Square>;

// The text and tree readers meet in from_content, which works on buffered content and knows no
// position; read adds one afterwards. A further variant needs its alternative in Shape, a tag at
// the same place in kTags, a branch in from_content, and one in both write and to_value.
struct ShapeKind {
  using type = Shape;
  // Indexed by the variant's index(), so the order must be that of Shape: 0 is Circle and
  // "circle".
  static constexpr std::string_view kTags[] = {"circle", "square"};

  static Result<void> from_content(Content&& c, type& out) {
    if (c.kind() != Value::Kind::Object)
      return fail(invalid_type_message(found_text(c), "internally tagged enum Shape"));
    Content::Map body;
    std::optional<std::string> tag;
    // The loop runs on after the tag is found, as later members belong to the body and a second
    // type must be refused. {"r":1,"type":"circle"} leaves a body holding r and the tag circle.
    for (ContentMember& m : c.as_map()) {
      if (m.key != "type") {
        body.push_back(std::move(m));
        continue;
      }
      if (tag) return fail(duplicate_field_message("type"));
      if (m.value.kind() != Value::Kind::String)
        return fail(invalid_type_message(found_text(m.value), "variant identifier"));
      tag = m.value.as_string();
    }
    if (!tag) return fail(missing_field_message("type"));
    Content rest(std::move(body));
    // The body goes through the ordinary record reader, so that record's rules hold: a circle with
    // side ends in "unknown field `side`, expected `r`".
    if (*tag == "circle") return assign(record_from_content<Circle>(std::move(rest)), out);
    if (*tag == "square") return assign(record_from_content<Square>(std::move(rest)), out);
    return fail(unknown_variant_message(*tag, kTags));
  }
  // Turns the result for one alternative into the variant. On failure the error is handed on and
  // out stays as it was.
  template <class R>
  static Result<void> assign(Result<R> r, type& out) {
    if (!r.ok()) return r.take_error();
    out = std::move(*r);
    return {};
  }
  static Result<void> read(Reader& r, type& out) {
    // The whole value is buffered first, since the tag may be its last member and the body cannot
    // be read before the tag is known.
    Result<Content> c = r.read_content();
    if (!c.ok()) return c.take_error();
    Result<void> read = from_content(std::move(*c), out);
    // Content carries no position: the error stands where the reader is.
    if (!read.ok()) return r.error(read.error());
    return {};
  }
  template <class Node>
  static Result<void> read_node(Node n, type& out) {
    return from_content(n.take_content(), out);
  }
  // The tag goes first, then the body's key. The names r and side are spelled out here and must
  // match the tables of Circle and Square, or written shapes would not read back.
  template <class W>
  static void write(W& w, const type& v) {
    w.begin_object();
    w.key("type");
    w.string(kTags[v.index()]);
    if (const Circle* c = std::get_if<Circle>(&v)) {
      w.key("r");
      w.f64(c->r);
    } else {
      w.key("side");
      w.f64(std::get<Square>(v).side);
    }
    w.end_object();
  }
  // The same content as a tree. Insertion order does not show in the text made from it, where
  // names are sorted and r stands before type.
  static Value to_value(const type& v) {
    Object o;
    o.insert("type", Value(kTags[v.index()]));
    if (const Circle* c = std::get_if<Circle>(&v)) o.insert("r", Value(c->r));
    else o.insert("side", Value(std::get<Square>(v).side));
    return Value(std::move(o));
  }
};

// Key names where one starts another ("a" and "ab"), for the object form's
// guess of the next key.
struct Prefixed {
  std::string a, ab;
  uint64_t b = 0;
  friend bool operator==(const Prefixed&, const Prefixed&) = default;
};
constexpr auto json_record_of(RecordTag<Prefixed>) {
  return record<Prefixed>("Prefixed", key<Text>("a", &Prefixed::a), key<Text>("ab", &Prefixed::ab).or_default(),
                          key<U64>("b", &Prefixed::b).or_default());
}

struct Drawing {
  std::vector<Shape> shapes;
  friend bool operator==(const Drawing&, const Drawing&) = default;
};
constexpr auto json_record_of(RecordTag<Drawing>) {
  return record<Drawing>("Drawing", key<ListOf<ShapeKind>>("shapes", &Drawing::shapes));
}

}  // namespace tarnu::json::records

namespace tarnu::json {
namespace {

using namespace records;
using testing::Expect;
using testing::kAllPaths;
using testing::Path;
using testing::path_name;

std::string at(const std::string& message, int column) {
  return message + " at line 1 column " + std::to_string(column);
}

struct Case {
  const char* what;
  std::string input;
  // The first wording is for reading from text and carries a position, added by at where there is
  // an error; the wordings after it are for the other paths and have none.
  Expect expect;
};

template <class R>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::check_every_path(testing::engine_readers<R>(), c.input, c.expect);
  }
}

TEST(RecordEngine, OneAndTwoKeyWordings) {
  // An unknown key is refused at its closing quote, column 4, before the colon and value are
  // looked at. For the surplus element the text reader stops at its first byte, column 6, without
  // counting what follows; the other paths know the length and name it as 2.
  check<One>({
      {"one key", R"({"x":1})", {at("unknown field `x`, expected `a`", 4), "unknown field `x`, expected `a`"}},
      {"one element",
       "[]",
       {at("invalid length 0, expected struct One with 1 element", 2),
        "invalid length 0, expected struct One with 1 element"}},
      {"surplus",
       R"(["a","b"])",
       {at("trailing characters", 6), "invalid length 2, expected fewer elements in array",
        "invalid length 2, expected 1 element in sequence", "invalid length 2, expected 1 element in sequence"}},
      {"repeat in content from text", R"({"a":"x","a":"y"})", {at("duplicate field `a`", 12), ""}},
  });
  check<Two>({
      {"two keys",
       R"({"a":"x","c":1})",
       {at("unknown field `c`, expected `a` or `b`", 12), "unknown field `c`, expected `a` or `b`"}},
      {"optional takes none at array end", R"(["x"])", {"", ""}},
  });
  Two two{"x", std::nullopt};
  EXPECT_EQ(testing::compact_text(two), R"({"a":"x"})");
  EXPECT_EQ(testing::value_text(two), R"({"a":"x"})");
}

TEST(RecordEngine, ValueKinds) {
  // f64 takes integers too, but u64 takes no double, not even 1.0. Scalars are consumed before
  // they are refused, so -1 is named at column 22, its last byte; an array is not, so [] is named
  // at column 25, the colon before it. [1,0,[],{"b":1,"a":2}] fills amount, count, tags and
  // attributes in table order, and the keys after them take their defaults.
  check<Kinds>({
      {"integer as f64", R"({"amount":5})", {"", ""}},
      {"negative as f64", R"({"amount":-5})", {"", ""}},
      {"text as f64",
       R"({"amount":"5"})",
       {at("invalid type: string \"5\", expected f64", 13), "invalid type: string \"5\", expected f64"}},
      {"negative u64",
       R"({"amount":1,"count":-1})",
       {at("invalid value: integer `-1`, expected u64", 22), "invalid value: integer `-1`, expected u64"}},
      {"double as u64",
       R"({"amount":1,"count":1.0})",
       {at("invalid type: floating point `1.0`, expected u64", 23),
        "invalid type: floating point `1.0`, expected u64"}},
      {"largest u64", R"({"amount":1,"count":18446744073709551615})", {"", ""}},
      {"list as map",
       R"({"amount":1,"attributes":[]})",
       {at("invalid type: sequence, expected a map", 25), "invalid type: sequence, expected a map"}},
      {"null list",
       R"({"amount":1,"records":null})",
       {at("invalid type: null, expected a sequence", 26), "invalid type: null, expected a sequence"}},
      {"record element",
       R"({"amount":1,"one":{"a":2}})",
       {at("invalid type: integer `2`, expected a string", 24), "invalid type: integer `2`, expected a string"}},
      {"array ends before a defaulted key", R"([1])", {"", ""}},
      {"map in array form", R"([1,0,[],{"b":1,"a":2}])", {"", ""}},
  });
}

TEST(RecordEngine, U32Bounds) {
  check<Small>({
      {"zero", R"({"n":0})", {"", ""}},
      {"largest u32", R"({"n":4294967295})", {"", ""}},
      {"one beyond",
       R"({"n":4294967296})",
       {at("invalid value: integer `4294967296`, expected u32", 15),
        "invalid value: integer `4294967296`, expected u32"}},
      {"negative",
       R"({"n":-1})",
       {at("invalid value: integer `-1`, expected u32", 7), "invalid value: integer `-1`, expected u32"}},
      {"fraction",
       R"({"n":1.5})",
       {at("invalid type: floating point `1.5`, expected u32", 8),
        "invalid type: floating point `1.5`, expected u32"}},
      {"text",
       R"({"n":"1"})",
       {at("invalid type: string \"1\", expected u32", 8), "invalid type: string \"1\", expected u32"}},
  });
  EXPECT_EQ(testing::compact_text(Small{4294967295u}), R"({"n":4294967295})");
}

TEST(RecordEngine, OmissionsAndByteOrderOnWrite) {
  Kinds empty;
  empty.amount = 1;
  empty.first = "f";
  empty.second = "s";
  EXPECT_EQ(testing::compact_text(empty), R"({"amount":1.0,"count":0,"first":"f","second":"s"})");
  EXPECT_EQ(record_text(empty), testing::compact_text(empty)) << "the text on its own is the compact form";
  std::string list = "[";
  write_record(list, empty);
  // += gives back list itself, so the comma is in place before the second record is appended. The
  // closing bracket is left off, and the expected text has none either.
  write_record(list += ',', empty);
  EXPECT_EQ(list, "[" + record_text(empty) + "," + record_text(empty)) << "each record is appended";
  calls = 0;
  Result<Kinds> full = testing::read_via(
      testing::engine_readers<Kinds>(), Path::Text,
      R"({"attributes":{"b":[1],"a":null},"amount":2.5,"records":[null,{"y":1,"x":2}],"one":{"a":"o"},"tags":["t"]})");
  ASSERT_TRUE(full.ok()) << full.error();
  // Compact text follows the table's order whatever order the input had, while the names inside
  // attributes and records come out sorted.
  EXPECT_EQ(
      testing::compact_text(*full),
      R"({"amount":2.5,"count":0,"tags":["t"],"attributes":{"a":null,"b":[1]},"records":[null,{"x":2,"y":1}],"one":{"a":"o"},"first":"call 1","second":"call 2"})");
  EXPECT_EQ(
      testing::value_text(*full),
      R"({"amount":2.5,"attributes":{"a":null,"b":[1]},"count":0,"first":"call 1","one":{"a":"o"},"records":[null,{"x":2,"y":1}],"second":"call 2","tags":["t"]})");
}

TEST(RecordEngine, DefaultCallsAreMadeOncePerAbsentKeyInOrder) {
  for (Path p : kAllPaths) {
    // The counter is set back for each path, so that each one has to arrive at "call 1" by itself.
    calls = 0;
    Result<Kinds> k = testing::read_via(testing::engine_readers<Kinds>(), p, R"({"second":"given","amount":1})");
    ASSERT_TRUE(k.ok()) << k.error();
    EXPECT_EQ(k->first, "call 1") << path_name(p);
    EXPECT_EQ(k->second, "given") << path_name(p);
    calls = 0;
    Result<Kinds> a = testing::read_via(testing::engine_readers<Kinds>(), p, "[1]");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->first + "," + a->second, "call 1,call 2") << path_name(p);
  }
  // A missing required key ends the read before any later default is made.
  calls = 0;
  // {} lacks amount, the first key of the table, so the read fails before first is reached and the
  // counter stays 0.
  EXPECT_FALSE(testing::read_via(testing::engine_readers<Kinds>(), Path::Text, "{}").ok());
  EXPECT_EQ(calls, 0);
}

TEST(RecordEngine, CustomKindTaggedEnum) {
  // Errors found in the buffered shape are named at its closing brace: the unknown side at column
  // 37, and not at the key's own end at 34, where a record read directly from text would name it.
  check<Drawing>({
      {"tag after body", R"({"shapes":[{"r":1,"type":"circle"},{"type":"square","side":2}]})", {"", ""}},
      {"unknown variant",
       R"({"shapes":[{"type":"star"}]})",
       {at("unknown variant `star`, expected `circle` or `square`", 26),
        "unknown variant `star`, expected `circle` or `square`"}},
      {"body error after the tag",
       R"({"shapes":[{"type":"circle","side":2}]})",
       {at("unknown field `side`, expected `r`", 37), "unknown field `side`, expected `r`"}},
      {"missing tag", R"({"shapes":[{"r":1}]})", {at("missing field `type`", 18), "missing field `type`"}},
  });
  Result<Drawing> d = testing::read_via(testing::engine_readers<Drawing>(), Path::Text,
                                        R"({"shapes":[{"r":1,"type":"circle"},{"type":"square","side":2}]})");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(testing::compact_text(*d), R"({"shapes":[{"type":"circle","r":1.0},{"type":"square","side":2.0}]})");
  EXPECT_EQ(testing::value_text(*d), R"({"shapes":[{"r":1.0,"type":"circle"},{"side":2.0,"type":"square"}]})");
}

TEST(RecordEngine, ObjectReadersAndKeyIdentification) {
  Result<Value> v = parse_value(R"({"a":"x","b":null})");
  ASSERT_TRUE(v.ok());
  // The borrowing reader has to come first: the later call is given the object as an rvalue, after
  // which v is no longer to be relied on.
  Result<Two> borrowed = record_from_object_ref<Two>(v->as_object());
  ASSERT_TRUE(borrowed.ok());
  EXPECT_EQ(*borrowed, (Two{"x", std::nullopt}));
  Result<Two> taken = record_from_object<Two>(std::move(v->as_object()));
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, *borrowed);

  Result<size_t> b = identify_key<Two>("b");
  ASSERT_TRUE(b.ok());
  // The index is the key's place in the table, counted from 0. Case matters, so B below is
  // unknown.
  EXPECT_EQ(*b, 1u);
  Result<size_t> bad = identify_key<Two>("B");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown field `B`, expected `a` or `b`");
}

// The object form first tries the key after the previous one; whatever the
// keys' order and spelling, each is read as itself, and a repeat or an
// unknown key met where that guess is tried is refused where it ends.
TEST(RecordEngine, KeysAreReadInAnyOrderAndSpelling) {
  const std::string all = R"({"a":"x","ab":"y","b":1})";
  testing::check_cases(testing::engine_readers<Prefixed>(),
                       {
                           testing::accepted("declaration order", all, all),
                           testing::accepted("reversed", R"({"b":1,"ab":"y","a":"x"})", all),
                           testing::accepted("whitespace around keys", R"({ "a" : "x" ,"ab":"y",  "b":1 })", all),
                           testing::accepted("escaped names", R"({"\u0061":"x","a\u0062":"y","\u0062":1})", all),
                           testing::accepted("the longer name where the shorter is tried", R"({"ab":"y","a":"x"})",
                                             R"({"a":"x","ab":"y","b":0})"),
                           testing::accepted("the shorter name where the longer is tried", R"({"a":"x","b":1})",
                                             R"({"a":"x","ab":"","b":1})"),
                       });
  // In the repeat case ab is the name tried after a, although it was read before; a successful
  // guess must not bypass the check for repeats, and the key is refused at column 22. The last two
  // inputs are not valid JSON and cannot be made into a tree, so their other paths are skipped.
  check<Prefixed>({
      {"unknown name that starts with the tried one",
       R"({"a":"x","abc":"y"})",
       {at("unknown field `abc`, expected one of `a`, `ab`, `b`", 14),
        "unknown field `abc`, expected one of `a`, `ab`, `b`"}},
      {"repeat of the tried name", R"({"ab":"y","a":"x","ab":"z"})", {at("duplicate field `ab`", 22), ""}},
      {"tried name cut off by the end",
       R"({"a":"x","ab)",
       {at("EOF while parsing a string", 12), testing::kSkip, testing::kSkip, testing::kSkip}},
      {"tried name without its value",
       R"({"a":"x","ab"})",
       {at("expected `:`", 14), testing::kSkip, testing::kSkip, testing::kSkip}},
  });
}

// A list read from text is gathered in blocks of growing size; every
// element is kept in order, and the list is held at its exact length,
// on either side of each block's end.
TEST(RecordEngine, ListsFromTextKeepEveryElementInOrderAtTheirExactLength) {
  // The lengths lie around 4, 12, 28 and 60, the running sums of 4, 8, 16 and 32; 0 and 1 are the
  // smallest lists, and 1000 is a longer run.
  for (size_t length : {0, 1, 3, 4, 5, 11, 12, 13, 28, 29, 60, 61, 1000}) {
    SCOPED_TRACE(length);
    std::string text = "[";
    std::vector<Prefixed> expected;
    for (size_t i = 0; i < length; ++i) {
      if (i > 0) text += ',';
      text += R"({"a":"record )" + std::to_string(i) + R"(","b":)" + std::to_string(i) + "}";
      expected.push_back(Prefixed{"record " + std::to_string(i), "", i});
    }
    text += "]";
    Result<std::vector<Prefixed>> list = read_document<std::vector<Prefixed>>(
        text, [](Reader& r) { return read_kind<ListOf<RecordOf<Prefixed>>>(r); });
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(*list, expected);
    // The capacity is checked as well as the contents, as growth by push_back alone could leave
    // room to spare.
    EXPECT_EQ(list->capacity(), length);
  }
}

TEST(RecordEngine, ReserveTrustsACountOnlyUpToOneMebibyte) {
  struct Big {
    char bytes[1024];
  };
  std::vector<Big> list;
  // 2^40 elements of 1024 bytes would be 2^50 bytes. The reserve stops at 2^20 bytes, and 2^20 /
  // 1024 gives the 1024 elements expected.
  reserve_cautiously(list, size_t{1} << 40);
  EXPECT_EQ(list.capacity(), 1024u);
  std::vector<int> small;
  reserve_cautiously(small, 10);
  EXPECT_EQ(small.capacity(), 10u);
}

}  // namespace
}  // namespace tarnu::json
