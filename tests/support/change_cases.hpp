// Test helper for validation tables: each case changes a fresh copy of a
// valid fixture in one place, and the check's answer for the changed
// fixture must be the case's expected answer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnu::test_support {

template <class Fixture, class Expected = std::string>
struct ChangeCase {
  const char* what;
  std::function<void(Fixture&)> change;
  Expected expected;
};

// `make` gives the valid fixture, `answer` the check's answer for one.
template <class Fixture, class Expected, class Make, class Answer>
void run_change_cases(const std::vector<ChangeCase<Fixture, Expected>>& cases, Make make, Answer answer) {
  for (const ChangeCase<Fixture, Expected>& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture fixture = make();
    c.change(fixture);
    EXPECT_EQ(answer(fixture), c.expected);
  }
}

}  // namespace tarnu::test_support
