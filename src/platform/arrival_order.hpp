// ArrivalOrder: work that must run one at a time, in the order it arrived.
// Each caller draws a ticket and waits until every ticket drawn before it
// has ended its turn; a turn ends when its Turn goes. A plain mutex is not
// enough: any waiter may take it next, so a later call could overtake one
// that came before it. Thread-safe; a Turn ends on any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarnu::platform {

class ArrivalOrder {
 public:
  // A place in the order, drawn before waiting for it.
  struct Ticket {
    uint64_t number;
  };

  // The right to run, held until it goes.
  class Turn {
   public:
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { order_.end_turn(); }

   private:
    friend class ArrivalOrder;
    explicit Turn(ArrivalOrder& order) : order_(order) {}
    ArrivalOrder& order_;
  };

  ArrivalOrder() = default;
  ArrivalOrder(const ArrivalOrder&) = delete;
  ArrivalOrder& operator=(const ArrivalOrder&) = delete;

  // The next place; each ticket drawn must be waited for, or the ones after
  // it never run.
  [[nodiscard]] Ticket draw() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Ticket{issued_++};
  }

  // Waits until every ticket drawn before `ticket` has ended its turn.
  [[nodiscard]] Turn wait(Ticket ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    next_.wait(lock, [&] { return serving_ == ticket.number; });
    return Turn(*this);
  }

  // draw, then wait for it: the caller arrives now.
  [[nodiscard]] Turn wait_turn() { return wait(draw()); }

 private:
  void end_turn() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++serving_;
    }
    next_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable next_;
  uint64_t issued_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace tarnu::platform
