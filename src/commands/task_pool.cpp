#include "commands/task_pool.hpp"

namespace tarnu::commands {

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TaskPool::run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A thread for every queued task that no idle thread will take. A new
  // thread counts as idle from its start, so a slow start spawns no other.
  if (idle_threads_ < queue_.size()) {
    ++idle_threads_;
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

size_t TaskPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
    ++idle_threads_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace tarnu::commands
