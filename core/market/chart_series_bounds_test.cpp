#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/market/catalogue.h"
#include "core/market/chart_series.h"
#include "core/market/fake_core_context.h"
#include "core/market/price_generator.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

// Charts on a clock near the earliest trading time: history reaching before
// it does not exist, and asking for it neither fails nor makes any up.
class ChartBoundsTest : public ::testing::Test {
 protected:
  // The ids the series holds, oldest first, with each entry's datetime.
  template <class Dict>
  static std::vector<std::pair<std::int32_t, std::int64_t>> Held(const Dict& dict, std::int32_t up_to) {
    std::vector<std::pair<std::int32_t, std::int64_t>> held;
    for (std::int32_t id = 0; id <= up_to; ++id) {
      if (const auto leaf = dict.Find(id)) held.emplace_back(id, leaf->Latest()->datetime);
    }
    return held;
  }

  const CatalogueEntry& Copper() const { return *catalogue_.Find("SHFE.cu8003"); }
  std::shared_ptr<SeriesEntry> Bars(std::int64_t duration) const {
    return context_.series.kline_series.Find("SHFE.cu8003")->Find(duration);
  }

  FakeCoreContext context_;
  Catalogue catalogue_{Catalogue::EarliestClock()};
  PriceGenerator generator_{catalogue_};
  ChartSeries charts_{context_, generator_};
};

TEST_F(ChartBoundsTest, TicksStartAtTheEarliestTradingTime) {
  const std::int64_t now = kEarliestTradingTime + 49 * kTickInterval;
  charts_.Subscribe("ticks", Copper(), 0, 200, now);
  const auto series = context_.series.tick_series.Find("SHFE.cu8003");
  ASSERT_EQ(199, series->info->Latest()->last_id);
  const auto held = Held(*series->ticks, 199);
  ASSERT_EQ(50u, held.size());
  EXPECT_EQ(150, held.front().first);
  EXPECT_EQ(kEarliestTradingTime, held.front().second);
  EXPECT_EQ(now, held.back().second);
  // A wider chart finds nothing older to add.
  charts_.Subscribe("wider", Copper(), 0, 400, now);
  EXPECT_EQ(50u, Held(*series->ticks, 199).size());
  EXPECT_EQ(nullptr, series->ticks->Find(149));
}

TEST_F(ChartBoundsTest, TheFirstBarStartsAtTheEarliestTradingTimeWhateverItsLength) {
  // Thursday of the first trading week.
  const std::int64_t now = TradingDayAt(kFirstTradingDate + 3).start + 3'600 * kNanoPerSecond;
  struct Case {
    std::int64_t days;  // bar length in trading days
    std::size_t bars;   // that exist up to now
  };
  for (const Case c : {Case{1, 4}, Case{7, 1}, Case{28, 1}, Case{3'650, 1}}) {
    const std::int64_t duration = c.days * kNanoPerDay;
    charts_.Subscribe("bars" + std::to_string(c.days), Copper(), duration, 13'018, now);
    const auto held = Held(*Bars(duration)->bars, 13'017);
    ASSERT_EQ(c.bars, held.size()) << c.days;
    EXPECT_EQ(kEarliestTradingTime, held.front().second) << c.days;
    EXPECT_EQ(13'017, held.back().first) << c.days;
  }
  // Minute bars: the first one is cut at the earliest time too.
  charts_.Subscribe("minutes", Copper(), 60 * kNanoPerSecond, 100, kEarliestTradingTime + 90 * kNanoPerSecond);
  const auto held = Held(*Bars(60 * kNanoPerSecond)->bars, 99);
  ASSERT_EQ(2u, held.size());
  EXPECT_EQ(kEarliestTradingTime, held[0].second);
  EXPECT_EQ(kEarliestTradingTime + 60 * kNanoPerSecond, held[1].second);
}

TEST_F(ChartBoundsTest, AWiderChartAddsOnlyTheBarsThatExist) {
  const std::int64_t now = TradingDayAt(kFirstTradingDate + 14).start + 3'600 * kNanoPerSecond;
  charts_.Subscribe("narrow", Copper(), kNanoPerDay, 3, now);
  charts_.Subscribe("wide", Copper(), kNanoPerDay, 200, now);
  const auto series = Bars(kNanoPerDay);
  // Eleven trading days from the first, the newest just opened.
  std::vector<std::int64_t> starts;
  for (std::int32_t id = -200; id <= 2; ++id) {
    if (const auto leaf = series->bars->Find(id)) starts.push_back(leaf->Latest()->datetime);
  }
  ASSERT_EQ(11u, starts.size());
  EXPECT_EQ(kEarliestTradingTime, starts.front());
}

}  // namespace
}  // namespace kplib::core
