// run_beside: two pieces of work on one snapshot of data at the same time,
// `side` on a thread of its own and `here` on the calling thread. It
// returns once both are done, whichever way `here` ends; where no thread
// can be started, `side` runs after `here`. What `side` throws is thrown
// again once both are done. For work that allocates little: the process
// has one heap arena for all threads (see memory.hpp).
#pragma once

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace tarnu::platform {

template <class Side, class Here>
void run_beside(Side&& side, Here&& here) {
  std::exception_ptr thrown;
  const auto guarded = [&]() noexcept {
    try {
      side();
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  {
    std::optional<std::jthread> beside;  // joined as the block ends, however it ends
    try {
      beside.emplace(guarded);
    } catch (const std::system_error&) {
    }
    here();
    if (!beside) guarded();
  }
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace tarnu::platform
