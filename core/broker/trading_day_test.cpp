#include "core/broker/trading_day.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace kplib::core {
namespace {

TEST(TradingDayTest, NightSessionsAndWeekendsBelongToTheNextWeekday) {
  struct Case {
    const char* date;
    const char* time;
    std::int32_t trading_day;
  };
  const Case kCases[] = {
      {"2022-01-05", "09:00:00", 20220105},  // Wednesday day session
      {"2022-01-05", "17:59:59", 20220105},
      {"2022-01-05", "21:00:00", 20220106},  // Wednesday night: Thursday
      {"2022-01-06", "01:30:00", 20220106},  // after midnight, same night
      {"2022-01-07", "21:00:00", 20220110},  // Friday night: Monday
      {"2022-01-08", "02:00:00", 20220110},  // Saturday early hours: Monday
      {"2022-01-09", "12:00:00", 20220110},  // Sunday: Monday
      {"2022-01-10", "09:00:00", 20220110},
  };
  for (const auto& c : kCases) {
    const std::int64_t t = StringToEpochNano(c.date, c.time, 8, 0);
    EXPECT_EQ(c.trading_day, TradingDayNumber(TradingDayOf(t))) << c.date << " " << c.time;
  }
}

}  // namespace
}  // namespace kplib::core
