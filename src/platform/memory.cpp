#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnu::platform {

void keep_freed_heap() {
  // Setting the trim threshold turns off the library's own adjustment of
  // both thresholds. No block is mapped on its own: the largest threshold
  // the library accepts (32 MiB) is below a full vault's longest record
  // lists, so the limit on mapped blocks is set to none instead. Where the
  // heap cannot grow, the library still maps what it must.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapBytes));
  mallopt(M_MMAP_MAX, 0);
  // Threads other than the main one would each get an arena of their own,
  // whose heaps go back to the system as soon as they are wholly free,
  // whatever the trim threshold says: a vault operation on a server or task
  // thread then pays the page faults again every time. One arena for all
  // keeps the policy above for every thread; vault operations run one at a
  // time, so its lock is rarely contended.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace tarnu::platform
