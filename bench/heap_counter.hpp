// Counts every byte of heap a benchmark program holds: operator new and
// delete are replaced by these, so the live and peak figures are exact
// bytes as the allocator hands them out (malloc_usable_size). Include it
// from the one source of a benchmark program: the replacements must be
// defined once per program.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnu::bench {

inline std::atomic<size_t> g_heap_live{0};
inline std::atomic<size_t> g_heap_peak{0};

inline void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const size_t size = malloc_usable_size(p);
  const size_t live = g_heap_live.fetch_add(size, std::memory_order_relaxed) + size;
  size_t peak = g_heap_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_heap_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

inline void uncounted(void* p) {
  if (p == nullptr) return;
  g_heap_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

inline void* counted_aligned(size_t size, std::align_val_t align) {
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<size_t>(align), size ? size : 1) != 0) p = nullptr;
  return counted(p);
}

// The forms that answer null instead of throwing (std::stable_sort's
// buffer, for one): replaced too, so that every block the replaced
// deletes free came from malloc and was counted.
inline void* counted_or_null(void* p) noexcept { return p == nullptr ? nullptr : counted(p); }
inline void* counted_aligned_or_null(size_t size, std::align_val_t align) noexcept {
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<size_t>(align), size ? size : 1) != 0) return nullptr;
  return counted(p);
}

// The live heap bytes now.
inline size_t heap_live() { return g_heap_live.load(); }

// How far the heap rose above what was live before while `f` ran.
template <class F>
size_t heap_peak_of(F&& f) {
  const size_t before = g_heap_live.load();
  g_heap_peak.store(before);
  f();
  return g_heap_peak.load() - before;
}

}  // namespace tarnu::bench

void* operator new(size_t size) { return tarnu::bench::counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size) { return tarnu::bench::counted(std::malloc(size ? size : 1)); }
void* operator new(size_t size, std::align_val_t align) { return tarnu::bench::counted_aligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return tarnu::bench::counted_aligned(size, align); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return tarnu::bench::counted_or_null(std::malloc(size ? size : 1));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return tarnu::bench::counted_or_null(std::malloc(size ? size : 1));
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return tarnu::bench::counted_aligned_or_null(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return tarnu::bench::counted_aligned_or_null(size, align);
}
void operator delete(void* p) noexcept { tarnu::bench::uncounted(p); }
void operator delete[](void* p) noexcept { tarnu::bench::uncounted(p); }
void operator delete(void* p, size_t) noexcept { tarnu::bench::uncounted(p); }
void operator delete[](void* p, size_t) noexcept { tarnu::bench::uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { tarnu::bench::uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { tarnu::bench::uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { tarnu::bench::uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { tarnu::bench::uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { tarnu::bench::uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tarnu::bench::uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { tarnu::bench::uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { tarnu::bench::uncounted(p); }
