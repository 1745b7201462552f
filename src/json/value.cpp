/*
 * Keeps an object as one vector sorted by key and compares whole trees. from_members puts a full
 * list in order once; insert and both find overloads then search it by halves. Whoever changes
 * keys through the mutable iterators or members() must therefore leave them ascending and unique.
 * Equality can compare the vectors position by position, because equal objects hold their keys in
 * the same order.
 */
#include "json/value.hpp"

#include <algorithm>

namespace tarnu::json {

namespace {

bool key_less(const Member& a, const Member& b) { return a.key < b.key; }

// Below this size an insertion sort beats std::stable_sort, which allocates a
// buffer; parsed objects are usually small and often sorted already.
constexpr size_t kInsertionSortLimit = 24;

void stable_sort_by_key(std::vector<Member>& members) {
  if (members.size() > kInsertionSortLimit) {
    std::stable_sort(members.begin(), members.end(), key_less);
    return;
  }
  for (size_t i = 1; i < members.size(); ++i) {
    if (!key_less(members[i], members[i - 1])) continue;
    // With keys "a", "c", "b", the "b" is lifted out, "c" moves up one slot and "b" lands at index
    // 1. The strict comparison stops at an equal key, so repeated keys stay in source order.
    Member moving = std::move(members[i]);
    size_t j = i;
    while (j > 0 && key_less(moving, members[j - 1])) {
      members[j] = std::move(members[j - 1]);
      --j;
    }
    members[j] = std::move(moving);
  }
}

}  // namespace

Object Object::from_members(std::vector<Member> members) {
  // Strictly ascending also rules out repeats, so such a list skips both the sort and the pass
  // below.
  bool strictly_sorted = true;
  for (size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].key < members[i].key)) {
      strictly_sorted = false;
      break;
    }
  }
  if (!strictly_sorted) {
    // The sort is stable, so among members with one key the source's last
    // stands last in its run; keeping the last of each run is "later wins".
    stable_sort_by_key(members);
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
      // Keys a, a, b: the first a is skipped, the second goes to slot 0 and b to slot 1. The test
      // avoids moving a member onto itself.
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.resize(kept);
  }
  Object object;
  object.members_ = std::move(members);
  return object;
}

void Object::insert(std::string key, Value value) {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (at != members_.end() && at->key == key) {
    at->value = std::move(value);
    return;
  }
  // Later members shift up, so pointers obtained earlier from find may no longer be valid.
  members_.insert(at, Member{std::move(key), std::move(value)});
}

const Value* Object::find(std::string_view key) const {
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (at != members_.end() && at->key == key) return &at->value;
  return nullptr;
}

Value* Object::find(std::string_view key) { return const_cast<Value*>(static_cast<const Object*>(this)->find(key)); }

size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }

std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
std::vector<Member>::iterator Object::begin() { return members_.begin(); }
std::vector<Member>::iterator Object::end() { return members_.end(); }

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

const Value* find_member(const Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

Value* find_member(Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

}  // namespace tarnu::json
