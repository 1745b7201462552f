#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnu::platform {

void keep_freed_heap() {
  // Only the trim threshold changes; blocks above the fixed mmap threshold
  // (128 KiB) are still mapped and unmapped one by one.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapBytes));
}

}  // namespace tarnu::platform
