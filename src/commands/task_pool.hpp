// TaskPool: the threads that run the asynchronous commands. Any number of
// tasks run at once: a task that finds no idle thread gets a new one, so a
// command that waits (on the network, a dialog, a lock held across a sync)
// never holds up another. Idle threads are kept for the next tasks.
//
// The destructor lets every started and queued task finish, then joins all
// threads. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnu::commands {

class TaskPool {
 public:
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // Starts `task` at once on an idle thread or a new one. The task must not
  // throw (the commands catch their faults themselves).
  void run(std::function<void()> task);

  // Blocks until no task is queued or running.
  void wait_idle();

  size_t thread_count();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_threads_ = 0;  // threads not running a task (new ones included)
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace tarnu::commands
