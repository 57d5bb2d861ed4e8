/*
 * Checks the mapping between times, trading days and their consecutive numbers, with the civil
 * date functions beneath it. Expected values are written as local dates and times, and the edge
 * tests go to both ends of the supported range.
 */
#include "core/trading_day.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/clock.h"

namespace kplib::core {
namespace {

// Reads the date and time as UTC+8 wall time, the clock trading days are defined in.
std::int64_t Local(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

TEST(TradingDayTest, EveningBelongsToTheNextWeekday) {
  struct Case {
    const char* date;
    const char* time;
    std::int32_t trading_day;
    const char* opened;  // local date of the day's 18:00 start
  };
  const Case cases[] = {
      {"2021-12-15", "10:00:00", 20211215, "2021-12-14"},  // Wednesday morning
      {"2021-12-15", "17:59:59", 20211215, "2021-12-14"},
      {"2021-12-15", "18:00:00", 20211216, "2021-12-15"},  // the evening opens Thursday's day
      {"2021-12-17", "21:00:00", 20211220, "2021-12-17"},  // Friday night trades for Monday
      {"2021-12-18", "10:00:00", 20211220, "2021-12-17"},  // Saturday
      {"2021-12-20", "09:00:00", 20211220, "2021-12-17"},
      {"2021-12-31", "22:00:00", 20220103, "2021-12-31"},  // across the new year
  };
  for (const Case& c : cases) {
    // Friday 21:00 is past 18:00, so the date moves to Saturday and then on to Monday. A time
    // inside the day found last is answered from the kept copy; 18:00:00 is that day's exclusive
    // end and must not be.
    const TradingDay day = TradingDayOf(Local(c.date, c.time));
    EXPECT_EQ(c.trading_day, day.yyyymmdd) << c.date << " " << c.time;
    EXPECT_EQ(Local(c.opened, "18:00:00"), day.start) << c.date << " " << c.time;
    EXPECT_EQ(day.start, PreviousTradingDay(day).end);
    EXPECT_EQ(day.end, NextTradingDay(day).start);
  }
}

TEST(TradingDayTest, TradingDayNumbersAreConsecutive) {
  // Starting before 1970 takes the numbers through zero: date -31 gives -20. Over a weekend,
  // Friday (date 1) gives 4 and Monday (date 4) gives 5.
  std::int64_t date = DaysFromCivil(1969, 12, 1);
  while (WeekdayOf(date) == 0 || WeekdayOf(date) == 6) ++date;
  TradingDay day = TradingDayAt(date);
  for (int i = 0; i < 400; ++i) {
    const TradingDay next = NextTradingDay(day);
    EXPECT_EQ(TradingDayNumber(day.date) + 1, TradingDayNumber(next.date));
    EXPECT_EQ(day.date, DateOfTradingDayNumber(TradingDayNumber(day.date)));
    day = next;
  }
}

TEST(TradingDayTest, CivilDatesRoundTrip) {
  EXPECT_EQ(0, DaysFromCivil(1970, 1, 1));
  EXPECT_EQ(4, WeekdayOf(0));  // Thursday
  EXPECT_EQ(-1, DaysFromCivil(1969, 12, 31));
  // Covers 1967 to 2052, so negative day counts and leap years are included.
  for (std::int64_t days = -800; days < 30'000; days += 37) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    EXPECT_EQ(days, DaysFromCivil(y, m, d));
  }
}

TEST(TradingDayTest, TheDaysTheCoreReckonsWithFitTheClockWithTheirNeighbours) {
  const TradingDay first = TradingDayAt(kFirstTradingDate);
  const TradingDay last = TradingDayAt(kLastTradingDate);
  EXPECT_EQ(16771101, first.yyyymmdd);
  EXPECT_EQ(22620228, last.yyyymmdd);
  EXPECT_EQ(kEarliestTradingTime, first.start);
  EXPECT_EQ(kLatestTradingTime, last.end);
  // The first trading date is a Monday, so its day opens on the Friday evening before.
  EXPECT_EQ(Local("1677-10-29", "18:00:00"), kEarliestTradingTime);
  // The days next to them are made whole.
  EXPECT_EQ(first.start, PreviousTradingDay(first).end);
  EXPECT_EQ(16771029, PreviousTradingDay(first).yyyymmdd);
  EXPECT_EQ(last.end, NextTradingDay(last).start);
  EXPECT_EQ(22620303, NextTradingDay(last).yyyymmdd);
  EXPECT_EQ(first.yyyymmdd, TradingDayOf(kEarliestTradingTime).yyyymmdd);
  // The end is exclusive, so the last nanosecond before it still belongs to the day.
  EXPECT_EQ(last.yyyymmdd, TradingDayOf(kLatestTradingTime - 1).yyyymmdd);

  EXPECT_FALSE(InTradingDays(kEarliestTradingTime - 1));
  EXPECT_TRUE(InTradingDays(kEarliestTradingTime));
  EXPECT_TRUE(InTradingDays(kLatestTradingTime - 1));
  EXPECT_FALSE(InTradingDays(kLatestTradingTime));
  // The check only compares and does no arithmetic on the time, so the extreme values cannot
  // overflow.
  EXPECT_FALSE(InTradingDays(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(InTradingDays(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace kplib::core
