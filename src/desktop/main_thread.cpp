/*
 * Queues steps on GLib's main loop and keeps a list of the threads waiting for one, so that
 * stop_main_steps can wake them all.
 */
#include "desktop/main_thread.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tarnu::desktop {
namespace {

std::atomic<bool> stopped{false};
std::mutex waiters_mutex;
std::vector<std::shared_ptr<detail::MainWait>> waiters;

gboolean run_step(gpointer data) {
  auto* step = static_cast<std::function<void()>*>(data);
  (*step)();
  return G_SOURCE_REMOVE;
}

void drop_step(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::atomic<std::thread::id> main_thread_id{};

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id.load(); }

void post_to_main(std::function<void()> step) {
  // The source owns the heap copy of the step: drop_step deletes it when the source is destroyed,
  // whether or not it ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_step, new std::function<void()>(std::move(step)), drop_step);
}

void stop_main_steps() {
  stopped.store(true);
  std::lock_guard lock(waiters_mutex);
  for (const auto& wait : waiters) {
    // A waiter holds this mutex from testing its condition until it sleeps. Taking it after
    // stopped is set means the waiter either sees the flag or is already asleep and gets the
    // notification.
    std::lock_guard held(wait->mutex);
    wait->done.notify_all();
  }
}

bool main_steps_stopped() { return stopped.load(); }

namespace detail {

void add_waiter(const std::shared_ptr<MainWait>& wait) {
  std::lock_guard lock(waiters_mutex);
  waiters.push_back(wait);
}

void remove_waiter(const std::shared_ptr<MainWait>& wait) {
  std::lock_guard lock(waiters_mutex);
  waiters.erase(std::remove(waiters.begin(), waiters.end(), wait), waiters.end());
}

}  // namespace detail
}  // namespace tarnu::desktop
