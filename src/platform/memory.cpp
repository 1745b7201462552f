#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnu::platform {

void keep_freed_heap() {
  // Setting either threshold turns off the library's own adjustment of
  // both, so both are set: without the second, every block above 128 KiB
  // would be mapped and unmapped one by one.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapBytes));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockBytes));
  // Threads other than the main one would each get an arena of their own,
  // whose heaps go back to the system as soon as they are wholly free,
  // whatever the trim threshold says: a vault operation on a server or task
  // thread then pays the page faults again every time. One arena for all
  // keeps the policy above for every thread; vault operations run one at a
  // time, so its lock is rarely contended.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace tarnu::platform
