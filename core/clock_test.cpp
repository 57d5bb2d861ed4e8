/*
 * Checks the conversions at UTC+8 against fixed values, both int64 limits included, then the
 * mocked clock and the holds that bound it. The mock is process-wide and no test turns it off, so
 * each test that uses it sets its own start first, and those that move it elsewhere return it to
 * that start at the end. Clock readings are compared with bounds rather than exact values, since
 * the mocked clock keeps running.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/market/catalogue.h"

namespace kplib {
namespace {

TEST(ClockTest, LocalDateTimeAtUtcPlus8) {
  struct Case {
    std::int64_t ns;
    int y, mo, d, h, mi, s;
    std::int64_t nano;
  };
  // 16 hours after the epoch is midnight of the next day at +8. The case of -1 ns expects the
  // second before, with a positive nanosecond part.
  const Case cases[] = {
      {0, 1970, 1, 1, 8, 0, 0, 0},
      {1, 1970, 1, 1, 8, 0, 0, 1},
      {16LL * 3600 * 1'000'000'000, 1970, 1, 2, 0, 0, 0, 0},
      {-1, 1970, 1, 1, 7, 59, 59, 999'999'999},
      {1640995200LL * 1'000'000'000 + 5, 2022, 1, 1, 8, 0, 0, 5},  // 2022-01-01T00:00:00Z
      {951782400LL * 1'000'000'000, 2000, 2, 29, 8, 0, 0, 0},       // leap day
  };
  for (const auto& c : cases) {
    const LocalDateTime t = EpochNanoToLocalDateTime(c.ns, 8);
    EXPECT_EQ(c.y, t.year) << c.ns;
    EXPECT_EQ(c.mo, t.month) << c.ns;
    EXPECT_EQ(c.d, t.day) << c.ns;
    EXPECT_EQ(c.h, t.hour) << c.ns;
    EXPECT_EQ(c.mi, t.minute) << c.ns;
    EXPECT_EQ(c.s, t.second) << c.ns;
    EXPECT_EQ(c.nano, t.nanosecond) << c.ns;
  }
  const LocalDateTime far = EpochNanoToLocalDateTime(std::numeric_limits<std::int64_t>::max(), 8);
  EXPECT_EQ(2262, far.year);
  // The lower limit falls inside a UTC day whose start is already below the int64 range, so that
  // start cannot be formed in nanoseconds on the way.
  EXPECT_EQ("1677-09-21 08:12:43", EpochNanoToText(std::numeric_limits<std::int64_t>::min(), 8));
  EXPECT_EQ("2262-04-12 07:47:16", EpochNanoToText(std::numeric_limits<std::int64_t>::max(), 8));
}

TEST(ClockTest, StringToEpochNanoIsMidnightAtUtcPlus8) {
  // Midnight at +8 is 16:00 UTC of the day before, hence eight hours below zero.
  EXPECT_EQ(-28'800'000'000'000LL, StringToEpochNano("1970/01/01", nullptr, 8, 0));
  EXPECT_EQ(4'102'329'600'000'000'000LL, StringToEpochNano("2099/12/31", nullptr, 8, 0));
  EXPECT_EQ(StringToEpochNano("2022-01-05", nullptr, 8, 0) + 9LL * 3600 * 1'000'000'000,
            StringToEpochNano("2022-01-05", "09:00:00", 8, 0));
  EXPECT_THROW(StringToEpochNano("2022/13/01", nullptr, 8, 0), std::invalid_argument);
  EXPECT_THROW(StringToEpochNano("yesterday", nullptr, 8, 0), std::invalid_argument);
}

TEST(ClockTest, MockedClockStartsAtTheGivenTimeAndRunsOn) {
  const std::int64_t start = 1'641'340'800'000'000'000LL;  // 2022-01-05 08:00 +08:00
  MockDateTime(start);
  const std::int64_t a = NowAsEpochNano();
  const std::int64_t b = NowAsEpochNano();
  EXPECT_GE(a, start);
  EXPECT_LT(a, start + 1'000'000'000LL);
  EXPECT_GE(b, a);
}

TEST(ClockTest, AMockedClockTheCatalogueCannotCoverIsRefusedAndChangesNothing) {
  const std::int64_t start = 1'641'340'800'000'000'000LL;  // 2022-01-05 08:00 +08:00
  MockDateTime(start);
  // One nanosecond past either end of the range, and the int64 limits. The refusal formats the
  // time it was given, so the text conversion has to cope with those limits too.
  for (const std::int64_t refused : {std::numeric_limits<std::int64_t>::min(), core::Catalogue::EarliestClock() - 1,
                                     core::Catalogue::LatestClock() + 1, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_THROW(MockDateTime(refused), std::invalid_argument) << refused;
  }
  const std::int64_t now = NowAsEpochNano();
  EXPECT_GE(now, start);
  EXPECT_LT(now, start + 10'000'000'000LL);
  // The end of the range itself is accepted, which with the refusal one nanosecond before it fixes
  // the exact boundary.
  MockDateTime(core::Catalogue::EarliestClock());
  EXPECT_GE(NowAsEpochNano(), core::Catalogue::EarliestClock());
  MockDateTime(start);
}

TEST(ClockTest, AnOpenLiveMarketBoundsHowFarANewEngineMocksTheClockBack) {
  const std::int64_t start = 1'641'340'800'000'000'000LL;  // 2022-01-05 08:00 +08:00
  const std::int64_t second = 1'000'000'000LL;
  MockDateTime(start);
  {
    // A second hold with an older tick: it stays in force after `market` is released, showing that
    // a release lifts only its own bound.
    LiveClockHold early(start - 60 * second);
    LiveClockHold market(start);
    market.Reached(start + 10 * second);
    // Before the tick the market took: refused, the clock left where it was.
    try {
      MockDateTimeForward(start + 9 * second);
      ADD_FAILURE() << "an earlier time was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string("模拟时钟 2022-01-05 08:00:09 早于已打开的实盘引擎的行情时间 2022-01-05 08:00:10 (UTC+8): "
                            "其行情无法回退, 请先关闭实盘引擎, 或使用不早于它的 _mock_date_time."),
                error.what());
    }
    // Had the refused time been taken, the clock would read at least start + 9 seconds.
    EXPECT_LT(NowAsEpochNano(), start + second);
    // At or after it the market only waits for its next tick; later times move it on.
    MockDateTimeForward(start + 10 * second);
    MockDateTimeForward(start + 3600 * second);
    EXPECT_GE(NowAsEpochNano(), start + 3600 * second);
    // A closed core's market bounds nothing, and takes no tick after.
    market.Release();
    // If Reached ignored the release, this tick would bound the clock again and the mock to
    // `start` below would throw.
    market.Reached(start + 7200 * second);
    MockDateTimeForward(start);
    // One second before the tick of `early` at start - 60 seconds, which still holds.
    EXPECT_THROW(MockDateTimeForward(start - 61 * second), std::invalid_argument);
  }
  // The end of the block destroyed both holds, so the time refused just above is taken now.
  MockDateTimeForward(start - 61 * second);
  MockDateTime(start);
}

}  // namespace
}  // namespace kplib
