// The pool of the asynchronous commands: every task runs at once, however
// many wait, and the pool finishes what it was given before it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "commands/task_pool.hpp"

namespace tarnu::commands {
namespace {

TEST(TaskPoolTest, ManyBlockedTasksRunAtTheSameTime) {
  // Twenty tasks each wait until all twenty have started: with a fixed
  // number of threads below twenty this would never end.
  constexpr int kTasks = 20;
  TaskPool pool;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.run([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return started == kTasks; });
      ++finished;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(finished.load(), kTasks);
}

TEST(TaskPoolTest, IdleThreadsAreReused) {
  TaskPool pool;
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> done{0};
    for (int i = 0; i < 3; ++i) pool.run([&] { ++done; });
    pool.wait_idle();
    EXPECT_EQ(done.load(), 3);
  }
  // The first round needs at most three threads; later rounds find them idle.
  EXPECT_LE(pool.thread_count(), 3u);
  EXPECT_GE(pool.thread_count(), 1u);
}

TEST(TaskPoolTest, DestructorFinishesQueuedTasks) {
  std::atomic<int> done{0};
  {
    TaskPool pool;
    for (int i = 0; i < 10; ++i) pool.run([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 10);
}

}  // namespace
}  // namespace tarnu::commands
