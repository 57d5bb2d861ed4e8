#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "core/local_core_test_support.h"

namespace kplib::core {
namespace {

using testing::kForever;

std::chrono::nanoseconds CpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The waiting rules of RunOnce. Whether a call slept is read from the core's
// sleep counter, and that a sleep does not spin from the process's CPU time:
// a busy wait would burn about as much CPU as the wall time it waits.
class LocalCoreWaitTest : public testing::LocalCoreTest {};

TEST_F(LocalCoreWaitTest, ZeroOrLessNeverWaits) {
  for (std::int64_t timeout : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    const std::int64_t sleeps = core->sleeps();
    EXPECT_EQ(0, core->RunOnce(timeout));
    EXPECT_EQ(sleeps, core->sleeps()) << timeout;
  }
}

TEST_F(LocalCoreWaitTest, PositiveTimeOutsSleepWithoutSpinningUntilTheTickOrTheTimeOut) {
  for (std::int64_t timeout : {std::int64_t{120}, std::int64_t{100'000}, std::int64_t{9'223'372'036'854'775},
                               kForever - 1, kForever}) {
    // Right on a tick, so that nothing is due for almost a whole interval.
    testing::LocalCoreTest::ClockToNextTick();
    core->RunOnce(0);
    const std::int64_t sleeps = core->sleeps();
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = CpuTime();
    EXPECT_EQ(0, core->RunOnce(timeout)) << timeout;
    const auto waited = std::chrono::steady_clock::now() - wall;
    EXPECT_EQ(sleeps + 1, core->sleeps()) << timeout;
    EXPECT_LT(CpuTime() - cpu, waited / 4 + std::chrono::milliseconds(5)) << timeout;
    // Until the time-out or the next tick, whichever comes first.
    if (timeout == 120) {
      EXPECT_GE(waited, std::chrono::milliseconds(120));
    } else {
      EXPECT_GT(waited, std::chrono::milliseconds(kTickInterval / 1'000'000 / 2)) << timeout;
    }
    EXPECT_LT(waited, std::chrono::milliseconds(2 * kTickInterval / 1'000'000)) << timeout;
  }
}

TEST_F(LocalCoreWaitTest, TheLargestTimeOutWaitsForTheNextTickAndReturnsWithIt) {
  Sync(Quotes({testing::kCopper}));
  const auto node = Node<md::Instrument>(testing::kCopper);
  const std::int64_t quoted = node->snapshot->datetime;
  int steps = 0;
  while (node->snapshot->datetime == quoted) {
    ASSERT_LT(++steps, 3);
    core->RunOnce(kForever);
  }
  EXPECT_EQ(quoted + kTickInterval, node->snapshot->datetime);
}

TEST_F(LocalCoreWaitTest, NothingIsDueWhileACommandWaitsToBeExecuted) {
  core->SendRequest(SimLogin("sim"));
  const std::int64_t sleeps = core->sleeps();
  EXPECT_NE(0, core->RunOnce(kForever));
  EXPECT_EQ(sleeps, core->sleeps());
}

TEST_F(LocalCoreWaitTest, ACommandHandedInFromAnotherThreadEndsTheWait) {
  auto login = SimLogin("sim");
  // The sleeper is woken by the hand-over; the sender waits for the sleep to
  // begin, so the test does not depend on thread timing.
  std::thread sender([&] {
    while (core->sleeps() == 0) std::this_thread::yield();
    core->SendRequest(login);
  });
  testing::LocalCoreTest::ClockToNextTick();
  core->RunOnce(0);
  const auto start = std::chrono::steady_clock::now();
  core->RunOnce(kForever);
  sender.join();
  EXPECT_EQ(2, login->status);
  EXPECT_EQ(0, login->error_code);
  // Woken by the hand-over, well before the next tick half a second away.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTickInterval / 1'000'000 * 4 / 5));
}

}  // namespace
}  // namespace kplib::core
