#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/slot.hpp"

namespace tarnu::commands::lock_order {

#if !defined(NDEBUG) || defined(TARNU_CHECK_LOCK_ORDER)
namespace {

struct HeldLock {
  LockRank rank;
  std::string_view name;
};

thread_local std::vector<HeldLock> held_locks;

// A lock may be taken only after locks of a lower rank, and a lock of rank
// Alone only while nothing else is held (and nothing after it).
bool allowed_after(const HeldLock& held, LockRank next) {
  if (held.rank == LockRank::Alone || next == LockRank::Alone) return false;
  return static_cast<int>(held.rank) < static_cast<int>(next);
}

}  // namespace

void acquire(LockRank rank, std::string_view name) {
  for (const HeldLock& held : held_locks) {
    if (!allowed_after(held, rank)) {
      std::fprintf(stderr, "lock order violated: taking %.*s while holding %.*s\n", static_cast<int>(name.size()),
                   name.data(), static_cast<int>(held.name.size()), held.name.data());
      std::abort();
    }
  }
  held_locks.push_back(HeldLock{rank, name});
}

void release(LockRank rank) {
  for (auto it = held_locks.rbegin(); it != held_locks.rend(); ++it) {
    if (it->rank == rank) {
      held_locks.erase(std::next(it).base());
      return;
    }
  }
}

bool checked() { return true; }
#else
void acquire(LockRank, std::string_view) {}
void release(LockRank) {}
bool checked() { return false; }
#endif

}  // namespace tarnu::commands::lock_order
