// Two pieces of work side by side: both are done when run_beside returns,
// on two threads, and what the side throws comes out only after the work
// on the calling thread has finished.
#include "platform/beside.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tarnu::platform {
namespace {

TEST(RunBeside, BothAreDoneOnTwoThreadsAndTheSidesThrowComesAfter) {
  std::thread::id side_thread;
  bool here_done = false;
  run_beside([&] { side_thread = std::this_thread::get_id(); }, [&] { here_done = true; });
  EXPECT_TRUE(here_done);
  EXPECT_NE(side_thread, std::thread::id());
  EXPECT_NE(side_thread, std::this_thread::get_id());

  bool here_finished = false;
  EXPECT_THROW(run_beside([] { throw std::runtime_error("side"); }, [&] { here_finished = true; }),
               std::runtime_error);
  EXPECT_TRUE(here_finished);
}

}  // namespace
}  // namespace tarnu::platform
