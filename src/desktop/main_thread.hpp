// The GTK main thread as other threads reach it: post_to_main queues a step
// for the main loop; run_on_main runs one there and waits for its value.
// WebKit and GTK objects are touched only from such steps (or from the
// main loop's own handlers).
//
// Once stop_main_steps() has been called (the loop has ended), run_on_main
// no longer waits: it answers `fallback` at once, so a worker blocked on a
// dialog cannot hold up the end of the process.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnu::desktop {

// Records the calling thread as the GTK main thread (once, before the
// loop runs); on_main_thread() compares with it.
void mark_main_thread();
bool on_main_thread();

void post_to_main(std::function<void()> step);

// Ends waiting: every run_on_main now answers its fallback.
void stop_main_steps();
bool main_steps_stopped();

namespace detail {
struct MainWait {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};
// Registers a waiter so that stop_main_steps() can wake it.
void add_waiter(const std::shared_ptr<MainWait>& wait);
void remove_waiter(const std::shared_ptr<MainWait>& wait);
}  // namespace detail

template <class T>
T run_on_main(std::function<T()> step, T fallback) {
  if (on_main_thread()) return step();
  if (main_steps_stopped()) return fallback;
  auto wait = std::make_shared<detail::MainWait>();
  auto value = std::make_shared<std::optional<T>>();
  detail::add_waiter(wait);
  post_to_main([wait, value, step = std::move(step)] {
    T result = step();
    std::lock_guard lock(wait->mutex);
    value->emplace(std::move(result));
    wait->finished = true;
    wait->done.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  wait->done.wait(lock, [&] { return wait->finished || main_steps_stopped(); });
  std::optional<T> out = std::move(*value);
  lock.unlock();
  detail::remove_waiter(wait);
  return out ? std::move(*out) : fallback;
}

}  // namespace tarnu::desktop
