// The cloud sign-in's polling pace: each "slow_down" lengthens the wait by
// 5 s, never past 15 minutes, and moves the reserved next request with it.
#include <gtest/gtest.h>

#include "cloud/cloud_login.hpp"

namespace tarnu::cloud {
namespace {

using std::chrono::seconds;

struct PaceCase {
  const char* name;
  seconds interval;
  DeviceFlowCode code;
  seconds interval_after;
  seconds next_poll_moved;
};

class CloudLoginPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(CloudLoginPace, SlowDownStretchesTheIntervalUpToFifteenMinutes) {
  const PaceCase& c = GetParam();
  store::PendingDeviceLogin login("device-code", 0);
  login.poll_interval = c.interval;
  const platform::SteadyTime reserved = std::chrono::hours(1);
  login.next_poll = reserved;
  note_device_flow_code(login, c.code);
  EXPECT_EQ(login.poll_interval, c.interval_after);
  EXPECT_EQ(login.next_poll - reserved, c.next_poll_moved);
}

INSTANTIATE_TEST_SUITE_P(Replies, CloudLoginPace,
                         ::testing::Values(PaceCase{"FirstSlowDown", seconds(5), DeviceFlowCode::SlowDown,
                                                    seconds(10), seconds(5)},
                                           PaceCase{"ReachesTheLongest", seconds(895), DeviceFlowCode::SlowDown,
                                                    seconds(900), seconds(5)},
                                           PaceCase{"StaysAtTheLongest", seconds(900), DeviceFlowCode::SlowDown,
                                                    seconds(900), seconds(5)},
                                           PaceCase{"PendingKeepsThePace", seconds(900),
                                                    DeviceFlowCode::AuthorizationPending, seconds(900), seconds(0)}),
                         [](const ::testing::TestParamInfo<PaceCase>& row) { return row.param.name; });

// A login slowed down many times still asks again within 15 minutes.
TEST(CloudLoginPaceRepeated, ManySlowDownsStopAtFifteenMinutes) {
  store::PendingDeviceLogin login("device-code", 0);
  for (int i = 0; i < 400; ++i) note_device_flow_code(login, DeviceFlowCode::SlowDown);
  EXPECT_EQ(login.poll_interval, seconds(900));
  const platform::SteadyTime now = login.next_poll;
  ASSERT_TRUE(take_poll_turn(login, now));
  EXPECT_EQ(login.next_poll - now, seconds(900));
}

}  // namespace
}  // namespace tarnu::cloud
