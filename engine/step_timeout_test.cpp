#include "engine/step_timeout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace DaRar2 {
namespace {

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
constexpr double kNow = 1639533600.25;

TEST(StepTimeoutTest, DeadlinesBecomeWholeMillisecondsLeft) {
  struct Case {
    double deadline;
    std::int64_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, kNone},           // none
      {1e-6, kNone},          // at most 1e-6 counts as none
      {-1e-6, kNone},
      {kNow + 1.5, 1500},     // at most 1500 with rounding of the sum
      {kNow + 0.0009, 0},     // under a millisecond
      {kNow - 5.0, 0},        // already past: do not wait
      {2e-6, 0},              // a real deadline long past
      {inf, kNone},           // not finite: none
      {-inf, kNone},
      {std::nan(""), kNone},
      {1e300, kNone},         // too far to count in 64 bits
  };
  for (const Case& c : cases) {
    const std::int64_t got = StepTimeoutMs(c.deadline, kNow, false, kNone);
    if (c.expected == 1500) {
      EXPECT_GE(got, 1499) << c.deadline;
      EXPECT_LE(got, 1500) << c.deadline;
    } else {
      EXPECT_EQ(c.expected, got) << c.deadline;
    }
  }
}

TEST(StepTimeoutTest, BacktestNeverWaits) {
  EXPECT_EQ(0, StepTimeoutMs(0.0, kNow, true, 0));
  EXPECT_EQ(0, StepTimeoutMs(kNow + 10, kNow, true, 0));
}

}  // namespace
}  // namespace DaRar2
