/*
 * Checks PhaseAt against fixed dates, first with the built-in hours of two kinds of product and
 * then with hand-written periods of which some can't be read. The times are chosen at period
 * edges, in breaks and around a weekend, where a wrong trading day or an inclusive end would show.
 */
#include "core/market/trading_phase.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/market/product_table.h"

namespace kplib::core {
namespace {

// Reads the texts as UTC+8, the zone the trading calendar uses.
std::int64_t At(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

TEST(TradingPhaseTest, FollowsThePeriodsOnTheTradingCalendar) {
  const md::TradingTime metal = TradingTimeOf(Hours::kMetal);      // night 21:00 to 01:00
  const md::TradingTime index = TradingTimeOf(Hours::kIndexFuture);  // no night
  struct Case {
    const md::TradingTime* hours;
    const char* date;  // 2021-12-15 is a Wednesday
    const char* time;
    TradingPhase phase;
  };
  // Wednesday 20:57 is closed for the index because it already belongs to Thursday's trading day,
  // whose first period opens at 09:30. Sunday 20:57 belongs to Monday, whose night session ran on
  // Friday evening.
  const Case cases[] = {
      {&metal, "2021-12-15", "10:00:00", TradingPhase::kContinuous},
      {&metal, "2021-12-15", "10:15:00", TradingPhase::kClosed},  // ends are exclusive: the break
      {&metal, "2021-12-15", "08:57:00", TradingPhase::kClosed},  // the auction is before the night session
      {&metal, "2021-12-15", "20:55:00", TradingPhase::kAuction},
      {&metal, "2021-12-15", "21:00:00", TradingPhase::kContinuous},
      {&metal, "2021-12-16", "00:59:59", TradingPhase::kContinuous},  // past midnight, the same session
      {&metal, "2021-12-16", "01:00:00", TradingPhase::kClosed},
      {&metal, "2021-12-18", "00:30:00", TradingPhase::kContinuous},  // Friday's night, on a Saturday
      {&metal, "2021-12-18", "10:00:00", TradingPhase::kClosed},
      {&metal, "2021-12-19", "20:57:00", TradingPhase::kClosed},  // no session on a Sunday evening
      {&index, "2021-12-15", "09:26:00", TradingPhase::kAuction},
      {&index, "2021-12-15", "09:30:00", TradingPhase::kContinuous},
      {&index, "2021-12-15", "12:00:00", TradingPhase::kClosed},
      {&index, "2021-12-15", "14:59:59", TradingPhase::kContinuous},
      {&index, "2021-12-15", "20:57:00", TradingPhase::kClosed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.phase, PhaseAt(*c.hours, At(c.date, c.time))) << c.date << " " << c.time;
  }
}

TEST(TradingPhaseTest, SkipsPeriodsThatDoNotRead) {
  md::TradingTime hours;
  // The first period has an unreadable start and the second lacks an end, which leaves 11:00 to
  // 12:00 as the only one.
  hours.day = {{"nine", "10:00:00"}, {"09:00:00"}, {"11:00:00", "12:00:00"}};
  EXPECT_EQ(TradingPhase::kClosed, PhaseAt(hours, At("2021-12-15", "09:30:00")));
  // The auction runs from 10:55, which shows that the skipped periods don't count as the day's
  // first.
  EXPECT_EQ(TradingPhase::kAuction, PhaseAt(hours, At("2021-12-15", "10:58:00")));
  EXPECT_EQ(TradingPhase::kContinuous, PhaseAt(hours, At("2021-12-15", "11:30:00")));
}

}  // namespace
}  // namespace kplib::core
