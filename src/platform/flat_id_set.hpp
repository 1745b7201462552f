// Flat hash sets and maps for the look-up indexes a validation builds once
// and then drops: open addressing in one array of slots, a power-of-two
// number of slots, linear probing, and no allocation per element. Each slot
// keeps its key's 64-bit hash beside the key, so a probe compares keys only
// when the hashes are equal, and growing never hashes a key again.
//
// FlatIdSet and FlatIdMap<V> key by std::string_view and own no text: the
// texts they view must outlive the table and stay unchanged. Entries are
// never removed one at a time; clear() empties the whole table. A pointer
// answered by find or try_emplace stays valid until the next insertion
// that grows the table. Concurrent reads are safe, writes are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text_hash.hpp"

namespace tarnu::platform {

struct TextHash {
  uint64_t operator()(std::string_view text) const { return hash_text(text); }
};

// For tables keyed by the address of a record.
struct PointerHash {
  uint64_t operator()(const void* pointer) const { return hash_word(reinterpret_cast<uintptr_t>(pointer)); }
};

template <class Key, class Value, class Hash = TextHash, class Equal = std::equal_to<Key>>
class FlatMap {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The number of slots: zero before the first insertion, then a power of
  // two of which at most three quarters are used.
  size_t slot_count() const { return slots_.size(); }

  // Room for `count` entries in all: inserting up to that many grows nothing.
  void reserve(size_t count) {
    const size_t wanted = slots_for(count);
    if (wanted > slots_.size()) rehash(wanted);
  }

  // Adds `key` with `value` unless the key is present. Answers the entry's
  // value (the one already held when the key was present) and whether the
  // entry was added.
  std::pair<Value*, bool> try_emplace(const Key& key, Value value = Value()) {
    const uint64_t hash = slot_hash(key);
    if (size_ + 1 > max_entries()) {
      // Only a new key may grow the table.
      if (Slot* held = find_slot(key, hash)) return {&held->value, false};
      rehash(slots_for(size_ + 1));
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.hash == kEmpty) {
        slot.hash = hash;
        slot.key = key;
        slot.value = std::move(value);
        ++size_;
        return {&slot.value, true};
      }
      if (slot.hash == hash && Equal{}(slot.key, key)) return {&slot.value, false};
    }
  }

  // The value held for `key`, or nullptr.
  Value* find(const Key& key) {
    Slot* slot = find_slot(key, slot_hash(key));
    return slot != nullptr ? &slot->value : nullptr;
  }
  const Value* find(const Key& key) const {
    const Slot* slot = find_slot(key, slot_hash(key));
    return slot != nullptr ? &slot->value : nullptr;
  }

  // The table's own copy of a key equal to `key`, or nullptr. For view
  // keys this is the view first inserted, so its data address tells apart
  // the texts the table holds.
  const Key* find_key(const Key& key) const {
    const Slot* slot = find_slot(key, slot_hash(key));
    return slot != nullptr ? &slot->key : nullptr;
  }

  bool contains(const Key& key) const { return find_slot(key, slot_hash(key)) != nullptr; }
  size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

  // Empties the table and keeps its slots for reuse.
  void clear() {
    for (Slot& slot : slots_) slot = Slot();
    size_ = 0;
  }

 private:
  // A hash of zero marks an empty slot; a key whose hash is zero is stored
  // under one instead (its probes then start one slot later, nothing else).
  static constexpr uint64_t kEmpty = 0;

  struct Slot {
    uint64_t hash = kEmpty;
    Key key{};
    [[no_unique_address]] Value value{};
  };

  static uint64_t slot_hash(const Key& key) {
    const uint64_t hash = static_cast<uint64_t>(Hash{}(key));
    return hash == kEmpty ? 1 : hash;
  }

  // At most three quarters of the slots hold an entry, so that probes stay
  // short and every probe sequence meets an empty slot.
  size_t max_entries() const { return slots_.size() / 4 * 3; }

  static size_t slots_for(size_t count) {
    if (count == 0) return 0;
    size_t slots = 8;
    while (slots / 4 * 3 < count) slots *= 2;
    return slots;
  }

  const Slot* find_slot(const Key& key, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.hash == kEmpty) return nullptr;
      if (slot.hash == hash && Equal{}(slot.key, key)) return &slot;
    }
  }
  Slot* find_slot(const Key& key, uint64_t hash) {
    return const_cast<Slot*>(std::as_const(*this).find_slot(key, hash));
  }

  // Moves every entry into `slots` new slots, by its kept hash.
  void rehash(size_t slots) {
    std::vector<Slot> old(slots, Slot());
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (slot.hash == kEmpty) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].hash != kEmpty) i = (i + 1) & mask;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// A set: a map whose values take no room.
template <class Key, class Hash = TextHash, class Equal = std::equal_to<Key>>
class FlatSet {
 public:
  size_t size() const { return table_.size(); }
  bool empty() const { return table_.empty(); }
  size_t slot_count() const { return table_.slot_count(); }
  void reserve(size_t count) { table_.reserve(count); }

  // Adds the key; false when it was already present.
  bool insert(const Key& key) { return table_.try_emplace(key).second; }

  bool contains(const Key& key) const { return table_.contains(key); }
  size_t count(const Key& key) const { return table_.count(key); }
  // The set's own copy of a key equal to `key`, or nullptr.
  const Key* find(const Key& key) const { return table_.find_key(key); }
  void clear() { table_.clear(); }

 private:
  struct Nothing {};
  FlatMap<Key, Nothing, Hash, Equal> table_;
};

// The id sets and maps of validation: keys view texts held elsewhere.
using FlatIdSet = FlatSet<std::string_view>;
template <class Value>
using FlatIdMap = FlatMap<std::string_view, Value>;

}  // namespace tarnu::platform
