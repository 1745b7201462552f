#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnu::platform {

void keep_freed_heap() {
  // Setting either threshold turns off the library's own adjustment of
  // both, so both are set: without the second, every block above 128 KiB
  // would be mapped and unmapped one by one.
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapBytes));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockBytes));
}

}  // namespace tarnu::platform
