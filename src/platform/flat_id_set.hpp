// Flat hash sets and maps for the look-up indexes a validation builds once
// and then drops: open addressing in one array of slots, a power-of-two
// number of slots, linear probing, and no allocation per element. Each
// slot keeps 32 bits of its key's hash, so a probe compares keys only when
// those bits are equal.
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

#include "platform/prefetch.hpp"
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
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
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
    const uint64_t hash = Hash{}(key);
    if (entries_.size() + 1 > max_entries()) {
      // Only a new key may grow the table.
      if (Entry* held = find_entry(key, hash)) return {&held->value, false};
      rehash(slots_for(entries_.size() + 1));
    }
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = tag_of(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == 0) {
        // Room for max_entries() was reserved, so this never moves entries.
        entries_.push_back(Entry{key, std::move(value)});
        slot = Slot{tag, static_cast<uint32_t>(entries_.size())};
        return {&entries_.back().value, true};
      }
      if (slot.tag == tag) {
        Entry& entry = entries_[slot.entry - 1];
        if (Equal{}(entry.key, key)) return {&entry.value, false};
      }
    }
  }

  // The value held for `key`, or nullptr.
  Value* find(const Key& key) {
    Entry* entry = find_entry(key, Hash{}(key));
    return entry != nullptr ? &entry->value : nullptr;
  }
  const Value* find(const Key& key) const {
    const Entry* entry = find_entry(key, Hash{}(key));
    return entry != nullptr ? &entry->value : nullptr;
  }

  // The table's own copy of a key equal to `key`, or nullptr. For view
  // keys this is the view first inserted, so its data address tells apart
  // the texts the table holds.
  const Key* find_key(const Key& key) const {
    const Entry* entry = find_entry(key, Hash{}(key));
    return entry != nullptr ? &entry->key : nullptr;
  }

  bool contains(const Key& key) const { return find_entry(key, Hash{}(key)) != nullptr; }
  size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

  // Starts loading the slot where the probe for `key` begins, and answers
  // at once. A table larger than the cache costs a memory round trip per
  // probe; a caller that knows which keys come next prefetches them a few
  // records ahead, so the round trips overlap the work in between.
  void prefetch(const Key& key) const {
    if (slots_.empty()) return;
    platform::prefetch(&slots_[Hash{}(key) & (slots_.size() - 1)]);
  }

  // Empties the table and keeps its slots for reuse.
  void clear() {
    for (Slot& slot : slots_) slot = Slot();
    entries_.clear();
  }

 private:
  // The slots hold only 32 bits of each hash and the place of the entry, so
  // the array probed at random stays small (8 bytes a slot) and in cache for
  // far larger tables; the entries themselves are appended in order. Entry
  // 0 marks an empty slot; entry i + 1 is entries_[i].
  struct Slot {
    uint32_t tag = 0;
    uint32_t entry = 0;
  };
  struct Entry {
    Key key;
    [[no_unique_address]] Value value;
  };

  static uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

  // At most three quarters of the slots hold an entry, so that probes stay
  // short and every probe sequence meets an empty slot.
  size_t max_entries() const { return slots_.size() / 4 * 3; }

  static size_t slots_for(size_t count) {
    if (count == 0) return 0;
    size_t slots = 8;
    while (slots / 4 * 3 < count) slots *= 2;
    return slots;
  }

  const Entry* find_entry(const Key& key, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = tag_of(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entry == 0) return nullptr;
      if (slot.tag != tag) continue;
      const Entry& entry = entries_[slot.entry - 1];
      if (Equal{}(entry.key, key)) return &entry;
    }
  }
  Entry* find_entry(const Key& key, uint64_t hash) {
    return const_cast<Entry*>(std::as_const(*this).find_entry(key, hash));
  }

  // Grows to `slots` slots and places every entry again by its hash.
  // The entries get room for the new table's capacity, so pointers to them
  // change only here.
  void rehash(size_t slots) {
    slots_.assign(slots, Slot());
    entries_.reserve(max_entries());
    const size_t mask = slots - 1;
    for (size_t n = 0; n < entries_.size(); ++n) {
      const uint64_t hash = Hash{}(entries_[n].key);
      size_t i = hash & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = Slot{tag_of(hash), static_cast<uint32_t>(n + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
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
  void prefetch(const Key& key) const { table_.prefetch(key); }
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
