// The dispatcher over a table of test bodies: arrival order of synchronous
// commands, concurrency of asynchronous ones, and the answers of failing
// bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/slot.hpp"

namespace tarnu::commands {
namespace {

// The dispatcher itself, over a table of test bodies.
class DispatcherEngineTest : public ::testing::Test {};

// Four threads make ten calls each to one synchronous row. The order vector has no lock of its
// own: appending to it is sound only because bodies of synchronous commands do not overlap, which
// is the rule under test.
TEST_F(DispatcherEngineTest, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  Dispatcher dispatcher({CommandSpec{"step", Runs::Sync, [&](ArgReader& args) -> Answer {
                                       // fetch_add gives the count before the addition: 0 when
                                       // this body is alone, 1 when another is still inside, which
                                       // marks an overlap.
                                       if (inside.fetch_add(1) != 0) overlap = true;
                                       Result<uint64_t> n = args.u64("n");
                                       // Keeps the body open for a moment so that other callers
                                       // arrive while it runs; without it an overlap could easily
                                       // go unseen.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                       order.push_back(static_cast<int>(*n));
                                       inside.fetch_sub(1);
                                       return null_answer();
                                     }}});
  // Several callers: each call runs to its end before the next starts.
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        json::Object args;
        // The number carries both caller and call: call 7 of caller 2 is 207, and 207 / 100 gives
        // the caller back. With ten calls per caller the ranges cannot meet.
        args.insert("n", json::Value(t * 100 + i));
        (void)dispatcher.call("step", CommandArgs(json::Value(std::move(args))));
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_FALSE(overlap.load());
  ASSERT_EQ(order.size(), 40u);
  // Per caller the calls keep their order.
  for (int t = 0; t < 4; ++t) {
    // Starts below 0 because the first number of caller 0 is 0. Strictly rising numbers together
    // with the total of 40 rule out lost and repeated calls; the order between callers is left
    // open.
    int last = -1;
    for (int n : order) {
      if (n / 100 != t) continue;
      EXPECT_GT(n, last);
      last = n;
    }
  }
}

TEST_F(DispatcherEngineTest, AsynchronousCommandsDoNotWaitForEachOther) {
  // The first task waits for the second: on one thread this would hang.
  std::promise<void> second_ran;
  // The bodies hold this future and its promise by reference, so both are declared before the
  // dispatcher and outlive it.
  std::shared_future<void> second_done = second_ran.get_future().share();
  Dispatcher dispatcher({CommandSpec{"first", Runs::Async,
                                     [&](ArgReader&) -> Answer {
                                       second_done.wait();
                                       return std::string("1");
                                     },
                                     "第一中断"},
                         CommandSpec{"second", Runs::Async,
                                     [&](ArgReader&) -> Answer {
                                       second_ran.set_value();
                                       return std::string("2");
                                     },
                                     "第二中断"}});
  std::promise<Answer> first_answer;
  // Delivered through a callback so that this thread is free to start the second command; call
  // would wait here for an answer that depends on it.
  EXPECT_TRUE(dispatcher.dispatch_command("first", CommandArgs(json::Value()),
                                          [&](Answer a) { first_answer.set_value(std::move(a)); }));
  // The second body sets the promise the first is blocked on, so this call must finish while the
  // first is still running.
  EXPECT_EQ(*dispatcher.call("second", CommandArgs(json::Value())), "2");
  EXPECT_EQ(*first_answer.get_future().get(), "1");
}

TEST_F(DispatcherEngineTest, FailingBodiesAreAnsweredAndPoisonTheirSlot) {
  Slot<int> vault("vault", LockRank::Vault, "Vault 状态不可用", 0);
  // One body serves a synchronous and an asynchronous row, so the poisoned slot is seen from both
  // kinds.
  auto read_vault = [&](ArgReader&) -> Answer { return vault.with([](int&) -> Answer { return null_answer(); }); };
  Dispatcher dispatcher({
      CommandSpec{"sync_faulting_in_slot", Runs::Sync,
                  [&](ArgReader&) -> Answer {
                    // The exception passes through the slot while it is held, which is what
                    // poisons it; the two bodies below throw without touching the slot.
                    return vault.with([](int&) -> Answer { throw std::runtime_error("fault"); });
                  }},
      CommandSpec{"sync_faulting_outside", Runs::Sync, [](ArgReader&) -> Answer { throw std::logic_error("x"); }},
      CommandSpec{"async_faulting", Runs::Async, [](ArgReader&) -> Answer { throw std::bad_alloc(); }, "导出中断"},
      CommandSpec{"sync_reader", Runs::Sync, read_vault},
      CommandSpec{"async_reader", Runs::Async, read_vault, "同步状态中断"},
  });
  EXPECT_EQ(*dispatcher.call("sync_reader", CommandArgs(json::Value())), "null");
  // A synchronous row has no interrupted text of its own and gets the general one, while the
  // asynchronous row answers the text given in its last field.
  EXPECT_EQ(dispatcher.call("sync_faulting_outside", CommandArgs(json::Value())).error(), "命令执行中断");
  EXPECT_EQ(dispatcher.call("async_faulting", CommandArgs(json::Value())).error(), "导出中断");
  // Neither failure so far happened inside the slot, so it must still be usable.
  EXPECT_EQ(*dispatcher.call("sync_reader", CommandArgs(json::Value())), "null");

  EXPECT_EQ(dispatcher.call("sync_faulting_in_slot", CommandArgs(json::Value())).error(), "Vault 状态不可用");
  // From now on every user of the slot answers its text, on any thread.
  for (const char* name : {"sync_reader", "async_reader", "sync_reader"}) {
    // For async_reader this also shows that the slot's text wins over the row's own interrupted
    // text.
    EXPECT_EQ(dispatcher.call(name, CommandArgs(json::Value())).error(), "Vault 状态不可用") << name;
  }
}

}  // namespace
}  // namespace tarnu::commands
