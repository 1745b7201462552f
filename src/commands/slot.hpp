// Slot<T>: one shared value of the application behind its own mutex, with
// the fixed text that every user answers once the lock is poisoned.
//
// A body that throws while it holds a slot poisons it: the slot is never
// repaired, and every later user (on any thread) gets the slot's text
// instead of the value. The throw itself goes on as SlotFault, carrying the
// text, so the caller can answer it. Locks held together follow one order
// (LockRank); checking builds abort on an acquisition out of that order.
// Thread-safe.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

namespace tarnu::commands {

// The one order of locks that are held together: pending_device_login, then
// vault, then pending_cloud_session, then pending_server_login (taken last,
// only to read or write the sign-in's pace). A slot of rank Alone is never
// held together with any other lock.
enum class LockRank : int {
  Alone = 0,
  PendingDeviceLogin = 1,
  Vault = 2,
  PendingCloudSession = 3,
  PendingServerLogin = 4
};

// Thrown out of Slot::with when the body failed with an exception: the
// slot is poisoned and `text` is its fixed answer.
struct SlotFault : std::exception {
  explicit SlotFault(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

namespace lock_order {
// Records that this thread is about to take a lock of `rank` named `name`;
// in checking builds, aborts with a line on standard error when the thread
// already holds a lock that must not come before it. `release` undoes the
// record (locks are released in reverse order of taking).
void acquire(LockRank rank, std::string_view name);
void release(LockRank rank);
// Whether this build aborts on an out-of-order acquisition.
bool checked();
}  // namespace lock_order

template <class T>
class Slot {
 public:
  template <class... Args>
  Slot(std::string_view name, LockRank rank, std::string poisoned_text, Args&&... init)
      : name_(name), rank_(rank), poisoned_text_(std::move(poisoned_text)), value_(std::forward<Args>(init)...) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Runs body(T&) under the lock, waiting while another holds it. `body`
  // answers a Result; a poisoned slot answers its text without running it.
  template <class F>
  auto with(F&& body) -> std::invoke_result_t<F, T&> {
    Held held(*this);
    if (poisoned_.load()) return fail(poisoned_text_);
    try {
      return body(value_);
    } catch (...) {
      poisoned_.store(true);
      throw SlotFault(poisoned_text_);
    }
  }

  // As `with`, but only when the lock is free at once; `busy` otherwise, and
  // also when the slot is poisoned.
  template <class F>
  auto try_with(std::string_view busy, F&& body) -> std::invoke_result_t<F, T&> {
    lock_order::acquire(rank_, name_);
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_.load()) {
      lock_order::release(rank_);
      return fail(std::string(busy));
    }
    try {
      auto result = body(value_);
      lock.unlock();
      lock_order::release(rank_);
      return result;
    } catch (...) {
      poisoned_.store(true);
      lock.unlock();
      lock_order::release(rank_);
      throw SlotFault(poisoned_text_);
    }
  }

  bool poisoned() const { return poisoned_.load(); }
  const std::string& poisoned_text() const { return poisoned_text_; }

 private:
  // The lock with its order record, released in reverse.
  struct Held {
    explicit Held(Slot& s) : slot(s) {
      lock_order::acquire(slot.rank_, slot.name_);
      slot.mutex_.lock();
    }
    ~Held() {
      slot.mutex_.unlock();
      lock_order::release(slot.rank_);
    }
    Slot& slot;
  };

  std::string_view name_;
  LockRank rank_;
  std::string poisoned_text_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tarnu::commands
