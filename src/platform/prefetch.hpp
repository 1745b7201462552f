// Overlapping memory round trips with work: a walk over a long list of
// records whose checks probe tables larger than the cache starts loading
// what a record a few places ahead will need, so that by the time its turn
// comes the lines are (mostly) in cache. Measured with and without on the
// full-capacity vault, it saves about a third of the validation time.
//
// Only performance depends on this: a prefetch never faults, never changes
// memory and may be ignored by the processor.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tarnu::platform {

// Starts loading the cache line that holds `address`, and returns at once.
inline void prefetch(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  // GCC 12 removes __builtin_prefetch of table slots as dead code; an
  // asm statement is always kept. The instruction takes the address only:
  // it loads nothing into a register and cannot fault.
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

// Starts loading every cache line of `object` (not what it points to).
template <class T>
void prefetch_object(const T& object) {
  const char* start = reinterpret_cast<const char*>(&object);
  for (size_t offset = 0; offset < sizeof(T); offset += 64) prefetch(start + offset);
}

// Starts loading the characters of a text stored apart from its string
// object (those of a short text sit inside the object).
inline void prefetch_text(const std::string& text) { prefetch(text.data()); }

// Starts loading the elements of a vector (each line of them).
template <class T>
void prefetch_elements(const std::vector<T>& items) {
  const char* start = reinterpret_cast<const char*>(items.data());
  const size_t bytes = items.size() * sizeof(T);
  for (size_t offset = 0; offset < bytes; offset += 64) prefetch(start + offset);
}

// Visits `records` in order until `step` answers false, loading ahead in
// three stages so that each stage finds in cache what the one before it
// loaded: before visiting record i it starts loading record
// i + 3 * `distance` itself, calls `reach` on record i + 2 * `distance` (to
// start loading what it points to: arrays, long texts) and `probe` on
// record i + `distance` (to hash its keys and start loading table slots).
// `reach` and `probe` may read the record and what it points to, but should
// only start loads elsewhere.
template <class Record, class Reach, class Probe, class Step>
void walk_looking_ahead(std::span<const Record> records, size_t distance, Reach reach, Probe probe, Step step) {
  const size_t count = records.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 3 * distance < count) prefetch_object(records[i + 3 * distance]);
    if (i + 2 * distance < count) reach(records[i + 2 * distance]);
    if (i + distance < count) probe(records[i + distance]);
    if (!step(records[i])) return;
  }
}

// The same for a light pass that reads only a line or two of each record
// (its id, say): loading whole records ahead would waste the memory
// bandwidth the pass is bound by, and the processor overlaps the loads of
// so short a loop by itself. Only `probe` runs ahead.
template <class Record, class Probe, class Step>
void walk_probing_ahead(std::span<const Record> records, size_t distance, Probe probe, Step step) {
  const size_t count = records.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + distance < count) probe(records[i + distance]);
    if (!step(records[i])) return;
  }
}

// Checks `records` in order and answers the first failure, exactly as a
// plain loop would, loading ahead as walk_looking_ahead does.
template <class Record, class Reach, class Probe, class Check>
Result<void> check_each_looking_ahead(std::span<const Record> records, size_t distance, Reach reach, Probe probe,
                                      Check check) {
  Result<void> result;
  walk_looking_ahead(records, distance, reach, probe, [&](const Record& record) {
    result = check(record);
    return result.ok();
  });
  return result;
}

}  // namespace tarnu::platform
