// The application's shared slots: poisoning by a failing body, the fixed
// text for every later user, try-locking, and the one lock order.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/slot.hpp"

namespace tarnu::commands {
namespace {

using IntSlot = Slot<int>;

// Goes through `with`, so a poisoned slot shows up as a failed Result carrying the slot's text,
// not as an exception.
Result<int> read_value(IntSlot& slot) {
  return slot.with([](int& v) -> Result<int> { return v; });
}

TEST(SlotTest, ThrowingBodyPoisonsTheSlotForEveryLaterUser) {
  IntSlot slot("vault", LockRank::Vault, "Vault 状态不可用", 7);
  ASSERT_EQ(*read_value(slot), 7);

  try {
    (void)slot.with([](int& v) -> Result<int> {
      // Changed before the throw on purpose: the 8 is the half-finished state that later users
      // must not be shown.
      v = 8;
      throw std::runtime_error("body failed");
    });
    FAIL() << "the fault must go on";
  } catch (const SlotFault& fault) {
    // The body threw a runtime_error, but the caller catches a SlotFault with the slot's fixed
    // text; "body failed" does not appear in it.
    EXPECT_EQ(fault.text, "Vault 状态不可用");
  }
  EXPECT_TRUE(slot.poisoned());

  // Later users, also on other threads and through try_with, get the text
  // and never see the half-changed value.
  for (int i = 0; i < 2; ++i) {
    Result<int> again = read_value(slot);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Vault 状态不可用");
  }
  std::thread other([&] {
    Result<int> r = read_value(slot);
    EXPECT_FALSE(r.ok());
  });
  other.join();
  // On a poisoned slot `try_with` answers the caller's busy text, not the slot's own, so this
  // answer alone does not tell poisoned from busy.
  Result<int> tried = slot.try_with("忙", [](int& v) -> Result<int> { return v; });
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error(), "忙");
}

// A returned failure is an ordinary result: the slot stays usable and keeps its value 1. Compare
// the thrown exception in the test above.
TEST(SlotTest, FailureValuesDoNotPoison) {
  IntSlot slot("quick_capture", LockRank::Alone, "快捷键状态不可用", 1);
  Result<int> refused = slot.with([](int&) -> Result<int> { return fail("拒绝"); });
  EXPECT_EQ(refused.error(), "拒绝");
  EXPECT_FALSE(slot.poisoned());
  EXPECT_EQ(*read_value(slot), 1);
}

TEST(SlotTest, TryWithRefusesWhileAnotherHoldsIt) {
  IntSlot slot("voice_lock", LockRank::Alone, "", 0);
  std::optional<Result<int>> inner;
  (void)slot.with([&](int&) -> Result<int> {
    // The attempt needs a second thread because this one holds the slot. Joining inside the body
    // makes sure the attempt ends before the slot is released.
    std::thread t(
        [&] { inner = slot.try_with("已有语音正在转写，请稍后重试", [](int&) -> Result<int> { return 1; }); });
    t.join();
    return 0;
  });
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->error(), "已有语音正在转写，请稍后重试");
  EXPECT_EQ(*slot.try_with("busy", [](int&) -> Result<int> { return 2; }), 2);
}

// Device login, then vault, then cloud session is the permitted nesting; the sum 1 + 2 + 3 = 6
// shows that all three bodies ran.
TEST(SlotTest, LocksInTheFixedOrderNest) {
  IntSlot device("pending_device_login", LockRank::PendingDeviceLogin, "设备登录状态不可用", 1);
  IntSlot vault("vault", LockRank::Vault, "Vault 状态不可用", 2);
  IntSlot cloud("pending_cloud_session", LockRank::PendingCloudSession, "登录状态不可用", 3);
  Result<int> sum = device.with([&](int& a) -> Result<int> {
    return vault.with(
        [&](int& b) -> Result<int> { return cloud.with([&](int& c) -> Result<int> { return a + b + c; }); });
  });
  EXPECT_EQ(*sum, 6);
  // After release, any single lock may be taken again.
  EXPECT_EQ(*read_value(device), 1);
}

// Each case takes `second` while holding `first`, against the order.
struct OrderCase {
  const char* what;
  LockRank first;
  LockRank second;
};

class LockOrderDeathTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LockOrderDeathTest, OutOfOrderAcquisitionAborts) {
  if (!lock_order::checked()) GTEST_SKIP() << "lock order is checked only in checking builds";
  // This style runs the test binary anew for the dying statement, instead of carrying on in a fork
  // of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const OrderCase& c = GetParam();
  // The slots are built inside the statement so that they exist in the dying process. The expected
  // message uses their names, "first" and "second", in the order of the attempt.
  EXPECT_DEATH(
      {
        IntSlot first("first", c.first, "first poisoned", 0);
        IntSlot second("second", c.second, "second poisoned", 0);
        (void)first.with([&](int&) -> Result<int> { return second.with([](int& v) -> Result<int> { return v; }); });
      },
      "lock order violated: taking second while holding first");
}

// Equal ranks count as out of order, and `Alone` may neither contain another lock nor sit inside
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockOrderDeathTest,
    ::testing::Values(OrderCase{"vault before device login", LockRank::Vault, LockRank::PendingDeviceLogin},
                      OrderCase{"cloud session before vault", LockRank::PendingCloudSession, LockRank::Vault},
                      OrderCase{"the same rank twice", LockRank::Vault, LockRank::Vault},
                      OrderCase{"a lone lock with another inside", LockRank::Alone, LockRank::Vault},
                      OrderCase{"a lone lock inside another", LockRank::Vault, LockRank::Alone}),
    [](const auto& param_info) {
      // Test names may hold only letters, digits and underscores: "the same rank twice" becomes
      // `the_same_rank_twice`. Two descriptions must not become equal this way, as names have to
      // be unique.
      std::string name;
      for (const char* p = param_info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace tarnu::commands
