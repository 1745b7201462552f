// Wiping a record: every text its key table reaches, through optional
// values, lists, nested records and value trees (keys included), is zeroed
// over its whole allocation; numbers and flags are zeroed too.
#include "json/wipe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace tarnu::json {
namespace {

// Fills a record with texts at several depths, notes where the bytes of each one live, wipes the
// record and then reads those same places again. Each struct has a json_record_of overload that
// ties its members to keys and kinds, and the table of Outer reaches Inner through
// RecordOf<Inner>. The places must be noted after the record is complete and before the wipe,
// since changing a member in between could move its text.
struct Inner {
  std::string name;
  uint64_t count = 0;
};

constexpr auto json_record_of(RecordTag<Inner>) {
  return record<Inner>("Inner", key<Text>("name", &Inner::name), key<U64>("count", &Inner::count));
}

struct Outer {
  std::string id;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::vector<Inner> inners;
  std::optional<Inner> first;
  Value extra;
  bool flag = false;
};

// The wipe finds members through this table, so a new text member needs a key here as well as a
// hold in the test.
constexpr auto json_record_of(RecordTag<Outer>) {
  return record<Outer>("Outer", key<Text>("id", &Outer::id), key<OptionalText>("note", &Outer::note),
                       key<TextList>("tags", &Outer::tags), key<ListOf<RecordOf<Inner>>>("inners", &Outer::inners),
                       key<Nullable<RecordOf<Inner>>>("first", &Outer::first), key<AnyValue>("extra", &Outer::extra),
                       key<Bool>("flag", &Outer::flag));
}

// A text's allocation as it stands before the wipe (the wipe keeps it).
struct Held {
  // Points at the string object itself, so the record and its vectors must stay put while this is
  // in use.
  const std::string* text;
  const char* data;
  size_t capacity;
};

void hold(std::vector<Held>& held, const std::string& text) {
  held.push_back({&text, text.data(), text.capacity()});
}

// Keys are held as well as values. Numbers, flags and null hold no text and add nothing.
void hold_tree(std::vector<Held>& held, Value& value) {
  if (value.is_string()) hold(held, value.as_string());
  if (value.is_array()) {
    for (Value& element : value.as_array()) hold_tree(held, element);
  }
  if (value.is_object()) {
    for (Member& member : value.as_object().members()) {
      hold(held, member.key);
      hold_tree(held, member.value);
    }
  }
}

TEST(WipeRecord, ZerosEveryTextItReachesOverItsAllocation) {
  const std::string long_text(100, 'k');  // past the short-string buffer
  Outer outer;
  outer.id = "id-" + long_text;
  outer.note = "a note, " + long_text;
  outer.tags = {"short", "tag " + long_text};
  outer.inners = {{"inner " + long_text, 7}, {"two", 2}};
  outer.first = Inner{"first " + long_text, 3};
  outer.extra =
      Reader(R"({"key kept in a tree, long enough to be allocated":["deep text, long enough too",1],"n":5})")
          .read_value()
          .value();
  outer.flag = true;

  std::vector<Held> held;
  hold(held, outer.id);
  hold(held, *outer.note);
  for (const std::string& tag : outer.tags) hold(held, tag);
  for (const Inner& inner : outer.inners) hold(held, inner.name);
  hold(held, outer.first->name);
  hold_tree(held, outer.extra);
  // Seven come from the members: id, note, two tags, two inner names and the name in first. The
  // tree adds three: its two keys and the deep text.
  ASSERT_EQ(held.size(), 10u);

  wipe_record(outer);

  for (const Held& h : held) {
    EXPECT_TRUE(h.text->empty());
    EXPECT_EQ(h.text->data(), h.data) << "the allocation is kept, so the zeros stay where the text was";
    // Runs to the capacity rather than the old length, so bytes beyond the end of the text are
    // checked too.
    for (size_t i = 0; i < h.capacity; ++i) ASSERT_EQ(h.data[i], '\0') << "byte " << i;
  }
  EXPECT_EQ(outer.inners[0].count, 0u);
  EXPECT_EQ(outer.first->count, 0u);
  EXPECT_FALSE(outer.flag);
  // The keys are empty by now, so members are reached by position. The long key sorted before "n",
  // which puts the array at 0 and the former 5 at 1.
  const std::vector<Member>& members = outer.extra.as_object().members();
  EXPECT_TRUE(members[0].value.as_array()[1].is_null()) << "numbers in trees are zeroed as null";
  EXPECT_TRUE(members[1].value.is_null());
}

}  // namespace
}  // namespace tarnu::json
