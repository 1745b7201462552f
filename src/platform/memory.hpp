// The process's heap policy.
//
// The vault rebuilds the whole decrypted snapshot for each operation and
// drops it afterwards. With the C library's default policy the freed top of
// the heap goes back to the system every time, and the next operation takes
// a page fault for every page it touches again: about a third of the time
// of reading a large document. keep_freed_heap() lets freed heap memory stay
// in the process (up to kKeptHeapBytes) for the next operation to reuse, and
// takes blocks up to kHeapBlockBytes (the growing record lists of a large
// snapshot) from that heap rather than mapping each one afresh, on every
// thread alike (one heap arena for all). Call it once at program start,
// before other threads run.
#pragma once

#include <cstddef>

namespace tarnu::platform {

inline constexpr size_t kKeptHeapBytes = size_t{256} << 20;
// The C library's own upper bound for the blocks it serves from the heap.
inline constexpr size_t kHeapBlockBytes = size_t{32} << 20;

void keep_freed_heap();

}  // namespace tarnu::platform
