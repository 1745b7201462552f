// Work in arrival order: turns are served in the order their tickets were
// drawn, whichever waiter gets to wait first, and one at a time.
#include "platform/arrival_order.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnu::platform {
namespace {

TEST(ArrivalOrder, TurnsFollowTheTicketsNotTheWaiters) {
  ArrivalOrder order;
  constexpr int kCallers = 6;
  std::vector<ArrivalOrder::Ticket> tickets;
  for (int i = 0; i < kCallers; ++i) tickets.push_back(order.draw());
  std::vector<int> served;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> waiters;
  // The last to arrive starts waiting first.
  for (int i = kCallers - 1; i >= 0; --i) {
    waiters.emplace_back([&, i] {
      ArrivalOrder::Turn turn = order.wait(tickets[i]);
      if (inside.fetch_add(1) != 0) overlap = true;
      served.push_back(i);
      inside.fetch_sub(1);
    });
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // A caller that arrives now comes after all of them, at once.
  { ArrivalOrder::Turn turn = order.wait_turn(); }
}

}  // namespace
}  // namespace tarnu::platform
