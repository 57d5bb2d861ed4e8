#include "core/market/fair_price.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/clock.h"
#include "core/market/catalogue.h"
#include "core/option_value.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

std::int64_t Local(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

double Intrinsic(const PriceModel& option, std::int64_t knot) {
  return OptionIntrinsicValue(option.option_class, option.strike_price, FairPrice(*option.underlying, knot));
}

TEST(FairPriceTest, AnOptionLosesItsTimeValueAsItsExpiryNears) {
  const Catalogue catalogue(Local("2021-12-15", "10:00:00"));
  // Deep in, near and far out of the money, both classes.
  for (const char* symbol : {"SHFE.cu2201C60000", "SHFE.cu2201P65000", "SHFE.cu2201C65000", "SHFE.cu2201P69000",
                             "SHFE.cu2201C71000"}) {
    const PriceModel& option = catalogue.Find(symbol)->model;
    const std::int64_t expiry = KnotOf(option.expire_time);
    // Never below the intrinsic value (nor one tick); a day out, an option
    // near the money still holds time value.
    for (std::int64_t knot = expiry - 3 * 720; knot < expiry; ++knot) {
      ASSERT_GE(FairPrice(option, knot), std::max(Intrinsic(option, knot), option.price_tick) - 1e-9)
          << symbol << " " << expiry - knot << " knots before";
    }
    // At the expiry and after: the intrinsic value alone.
    for (const std::int64_t knot : {expiry, expiry + 1, expiry + 720}) {
      EXPECT_DOUBLE_EQ(std::max(Intrinsic(option, knot), option.price_tick), FairPrice(option, knot)) << symbol;
    }
  }
  const PriceModel& near = catalogue.Find("SHFE.cu2201C65000")->model;
  const std::int64_t expiry = KnotOf(near.expire_time);
  const auto time_value = [&](std::int64_t knot) { return FairPrice(near, knot) - Intrinsic(near, knot); };
  EXPECT_GT(time_value(expiry - 720), time_value(expiry - 30));
  EXPECT_GE(time_value(expiry - 30), time_value(expiry - 1));
}

TEST(FairPriceTest, PricesOfTheFarPastFollowTheCarryRule) {
  // Today's main copper contract delivers decades after the earliest time
  // the clock holds: the time to its delivery from then leaves 64 bits.
  const std::int64_t now = Local("2026-12-17", "10:00:00");
  const Catalogue catalogue(now);
  const CatalogueEntry& main = *catalogue.Find(catalogue.UnderlyingOf(*catalogue.Find("KQ.m@SHFE.cu"), now));
  const PriceModel& model = main.model;
  ASSERT_NE(0.0, model.carry);
  PriceModel flat = model;
  flat.carry = 0;
  const std::int64_t earliest = KnotOf(kEarliestTradingTime);
  for (const std::int64_t knot : {earliest, earliest + 1'000'000, KnotOf(Local("1950-01-03", "10:00:00")),
                                  KnotOf(std::numeric_limits<std::int64_t>::min()), KnotOf(now)}) {
    const long double nanos =
        static_cast<long double>(model.delivery_time) - static_cast<long double>(knot) * kKnotInterval;
    const double months = static_cast<double>(nanos / kNanoPerDay / 30.4L);
    const double price = FairPrice(model, knot);
    ASSERT_TRUE(std::isfinite(price) && price > 0) << knot;
    EXPECT_NEAR(model.carry * months, std::log(price / FairPrice(flat, knot)), 1e-9 * (1 + std::fabs(months)))
        << knot;
  }
  // Its options, valued on that path, as far back.
  const auto options = catalogue.OptionsOf(main.facts.symbol);
  ASSERT_FALSE(options.empty());
  for (const CatalogueEntry* option : options) {
    for (const std::int64_t knot : {earliest, KnotOf(std::numeric_limits<std::int64_t>::min())}) {
      const double price = FairPrice(option->model, knot);
      ASSERT_TRUE(std::isfinite(price)) << option->facts.symbol;
      EXPECT_GE(price, Intrinsic(option->model, knot) - 1e-9) << option->facts.symbol;
    }
  }
}

}  // namespace
}  // namespace kplib::core
