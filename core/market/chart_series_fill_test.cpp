#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/market/catalogue.h"
#include "core/market/chart_series.h"
#include "core/market/fake_core_context.h"
#include "core/market/price_generator.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

// A K-line history longer than a step's part: nothing shows until it is
// made whole, the market's ticks meanwhile neither show nor lose it, and it
// is then written with every bar, brought up to the newest tick.
TEST(ChartFillTest, ALongHistoryIsWrittenWholeOnceItsPartsAreMade) {
  const std::int64_t now = StringToEpochNano("2021-12-15", "10:00:00", 8, 0);
  FakeCoreContext context;
  const Catalogue catalogue(now);
  PriceGenerator generator(catalogue);
  ChartSeries charts(context, generator);
  const CatalogueEntry& copper = *catalogue.Find("SHFE.cu2201");
  constexpr std::int32_t kWidth = 300;  // more days than a part covers

  charts.Subscribe("days", copper, kNanoPerDay, kWidth, now);
  const auto series = context.series.kline_series.Find("SHFE.cu2201")->Find(kNanoPerDay);
  ASSERT_TRUE(series);
  EXPECT_FALSE(series->info->Latest());
  EXPECT_EQ(nullptr, series->bars->Find(kWidth - 1));
  ASSERT_TRUE(charts.Filling("days"));

  std::int64_t tick = now;
  int parts = 1;
  while (charts.Filling("days")) {
    tick += kTickInterval;
    EXPECT_FALSE(charts.Advance(tick));
    ASSERT_FALSE(series->info->Latest()) << parts;
    charts.FillMore(tick);
    ++parts;
  }
  EXPECT_GT(parts, 2);

  ASSERT_TRUE(series->info->Latest());
  EXPECT_EQ(kWidth - 1, series->info->Latest()->last_id);
  std::int64_t before = 0;
  for (std::int32_t id = 0; id < kWidth; ++id) {
    const auto leaf = series->bars->Find(id);
    ASSERT_TRUE(leaf && leaf->Latest()) << id;
    EXPECT_GT(leaf->Latest()->datetime, before) << id;
    before = leaf->Latest()->datetime;
  }
  // The newest bar holds the ticks up to the last one taken.
  const md::KlineData newest = generator.BarOver(copper, before, tick);
  EXPECT_EQ(newest.close, series->bars->Find(kWidth - 1)->Latest()->close);
  EXPECT_EQ(newest.volume, series->bars->Find(kWidth - 1)->Latest()->volume);
  EXPECT_TRUE(charts.Advance(tick + kTickInterval));
}

}  // namespace
}  // namespace kplib::core
