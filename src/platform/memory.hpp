// The process's heap policy.
//
// The vault rebuilds the whole decrypted snapshot for each operation and
// drops it afterwards. With the C library's default policy the freed top of
// the heap goes back to the system every time, and blocks above a threshold
// (at most 32 MiB) are mapped afresh for each request and unmapped when
// freed, so the next operation takes a page fault for every page it touches
// again: about a third of the time of reading a large document, and most
// of an import merge at full capacity, whose transaction list alone passes
// 50 MiB. keep_freed_heap() lets freed heap memory stay in the process (up
// to kKeptHeapBytes at the top of the heap) for the next operation to
// reuse, and takes every block, however large, from that heap rather than
// mapping it on its own, on every thread alike (one heap arena for all).
// Call it once at program start, before other threads run.
#pragma once

#include <cstddef>

namespace tarnu::platform {

inline constexpr size_t kKeptHeapBytes = size_t{256} << 20;

void keep_freed_heap();

}  // namespace tarnu::platform
