#include "core/market/price_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/market/catalogue.h"
#include "core/market/fair_price.h"
#include "core/market/session_calendar.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

std::int64_t Local(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

const char* const kSymbols[] = {"SHFE.cu2201", "SHFE.au2112",  "CZCE.SR205",        "CFFEX.T2203",
                                "INE.sc2202",  "KQ.m@SHFE.cu", "KQ.i@DCE.m",        "SSE.600519",
                                "DCE.i2205",   "SZSE.300750",  "SHFE.cu2201C67000", "SHFE.cu2202P60000"};

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void ExpectSameTick(const md::TickData& a, const md::TickData& b, const std::string& where) {
  EXPECT_EQ(a.datetime, b.datetime) << where;
  EXPECT_EQ(a.trading_day, b.trading_day) << where;
  const double pa[] = {a.last_price, a.average, a.highest, a.lowest, a.amount, a.bid_price1, a.ask_price1,
                       a.bid_price3, a.ask_price3, a.bid_price5, a.ask_price5};
  const double pb[] = {b.last_price, b.average, b.highest, b.lowest, b.amount, b.bid_price1, b.ask_price1,
                       b.bid_price3, b.ask_price3, b.bid_price5, b.ask_price5};
  for (std::size_t i = 0; i < std::size(pa); ++i) EXPECT_TRUE(Same(pa[i], pb[i])) << where << " field " << i;
  EXPECT_EQ(a.volume, b.volume) << where;
  EXPECT_EQ(a.open_interest, b.open_interest) << where;
  EXPECT_EQ(a.bid_volume2, b.bid_volume2) << where;
  EXPECT_EQ(a.ask_volume4, b.ask_volume4) << where;
}

bool OnTick(double price, double tick) { return std::fabs(price / tick - std::round(price / tick)) < 1e-6; }

class PriceGeneratorTest : public ::testing::Test {
 protected:
  const CatalogueEntry& Entry(const std::string& symbol) const {
    const CatalogueEntry* e = catalogue_.Find(symbol);
    EXPECT_NE(nullptr, e) << symbol;
    return *e;
  }

  Catalogue catalogue_{Local("2021-12-15", "10:00:00")};
  PriceGenerator generator_{catalogue_};
};

TEST_F(PriceGeneratorTest, SameSymbolAndTimeGiveTheSameTick) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < 12; ++i) times.push_back(Local("2021-12-15", "10:00:00") + i * 7'654'500'000'000LL);
  times.push_back(Local("2021-12-20", "17:59:59") + kTickInterval);  // the last tick of a Monday
  std::vector<TickState> first;
  for (const char* symbol : kSymbols) {
    for (const std::int64_t t : times) first.push_back(generator_.TickAt(Entry(symbol), t));
  }
  // Another generator on another catalogue, asked in the reverse order, with
  // unrelated work in between, gives the same ticks.
  const Catalogue other_catalogue(Local("2022-01-04", "10:00:00"));
  PriceGenerator other(other_catalogue);
  std::size_t at = first.size();
  for (auto s = std::rbegin(kSymbols); s != std::rend(kSymbols); ++s) {
    for (auto t = times.rbegin(); t != times.rend(); ++t) {
      other.BarOver(*other_catalogue.Find("DCE.m2205"), *t - 3'600 * kNanoPerSecond, *t);
      const TickState got = other.TickAt(*other_catalogue.Find(*s), *t + kTickInterval / 3);  // off the grid
      const TickState& want = first[--at];
      ExpectSameTick(want.tick, got.tick, *s);
      EXPECT_EQ(want.pre_close, got.pre_close) << *s;
      EXPECT_EQ(want.upper_limit, got.upper_limit) << *s;
      EXPECT_EQ(want.pre_open_interest, got.pre_open_interest) << *s;
    }
  }
}

TEST_F(PriceGeneratorTest, PricesStayOnTheTickInsideTheLimits) {
  for (const char* symbol : kSymbols) {
    const CatalogueEntry& e = Entry(symbol);
    const double tick = e.facts.price_tick;
    for (std::int64_t t = Local("2021-12-10", "17:00:00"); t < Local("2021-12-22", "00:00:00");
         t += 4'321 * kNanoPerSecond + kTickInterval) {
      const TickState s = generator_.TickAt(e, t);
      const md::TickData& d = s.tick;
      const std::string where = std::string(symbol) + " at " + std::to_string(t);
      ASSERT_TRUE(OnTick(d.last_price, tick)) << where;
      EXPECT_TRUE(OnTick(s.upper_limit, tick) && OnTick(s.lower_limit, tick) && OnTick(s.pre_settlement, tick));
      EXPECT_TRUE(s.lower_limit <= d.lowest && d.lowest <= d.last_price && d.last_price <= d.highest &&
                  d.highest <= s.upper_limit)
          << where;
      EXPECT_LT(s.lower_limit, s.pre_settlement);
      EXPECT_GT(s.upper_limit, s.pre_settlement);
      EXPECT_TRUE(d.lowest <= d.average && d.average <= d.highest) << where;
      const double bids[] = {d.bid_price1, d.bid_price2, d.bid_price3, d.bid_price4, d.bid_price5};
      const double asks[] = {d.ask_price1, d.ask_price2, d.ask_price3, d.ask_price4, d.ask_price5};
      const std::int32_t bid_volumes[] = {d.bid_volume1, d.bid_volume2, d.bid_volume3, d.bid_volume4, d.bid_volume5};
      const std::int32_t ask_volumes[] = {d.ask_volume1, d.ask_volume2, d.ask_volume3, d.ask_volume4, d.ask_volume5};
      EXPECT_TRUE(d.bid_price1 <= d.last_price && d.last_price <= d.ask_price1) << where;
      for (int k = 0; k < 5; ++k) {
        if (std::isnan(bids[k])) {
          EXPECT_EQ(0, bid_volumes[k]) << where;
        } else {
          EXPECT_TRUE(OnTick(bids[k], tick) && bids[k] >= s.lower_limit && bid_volumes[k] > 0) << where;
          if (k > 0) {
            EXPECT_LT(bids[k], bids[k - 1]) << where;
          }
        }
        if (std::isnan(asks[k])) {
          EXPECT_EQ(0, ask_volumes[k]) << where;
        } else {
          EXPECT_TRUE(OnTick(asks[k], tick) && asks[k] <= s.upper_limit && ask_volumes[k] > 0) << where;
          if (k > 0) {
            EXPECT_GT(asks[k], asks[k - 1]) << where;
          }
        }
      }
      EXPECT_LT(d.bid_price1, d.ask_price1) << where;
    }
  }
}

// A stock stands each day on the close before, live as in a replay: its
// pre-settlement and pre-close are the last price the day before showed,
// its limits that close x (1 +- ratio) to the nearest cent with halves up,
// and no price of the day leaves them.
TEST_F(PriceGeneratorTest, AStockStandsOnTheCloseBeforeWithLimitsRoundedHalfUp) {
  const Catalogue catalogue(Local("2023-08-24", "10:00:00"));
  PriceGenerator generator(catalogue);
  const std::int64_t first = TradingDayOf(Local("2023-01-04", "10:00:00")).date;
  for (const char* symbol : {"SSE.600000", "SSE.600519", "SZSE.300750"}) {
    const CatalogueEntry& e = *catalogue.Find(symbol);
    const std::int64_t ratio = std::llround(e.model.limit_ratio * 100);  // percent
    double close_before = NAN;
    for (TradingDay day = TradingDayAt(first); day.date < first + 160; day = NextTradingDay(day)) {
      const TickState opening = generator.TickAt(e, day.start);
      const TickState last = generator.TickAt(e, day.end - kTickInterval);
      const std::string where = std::string(symbol) + " day " + std::to_string(day.yyyymmdd);
      ASSERT_EQ(opening.pre_settlement, opening.pre_close) << where;
      if (!std::isnan(close_before)) {
        ASSERT_EQ(close_before, opening.pre_close) << where;
      }
      const std::int64_t cents = std::llround(opening.pre_close * 100);
      // Half up in whole numbers: cents x (100 +- ratio) / 100, plus a half.
      EXPECT_EQ((cents * (100 + ratio) + 50) / 100, std::llround(opening.upper_limit * 100)) << where;
      EXPECT_EQ((cents * (100 - ratio) + 50) / 100, std::llround(opening.lower_limit * 100)) << where;
      ASSERT_TRUE(last.lower_limit <= last.tick.lowest && last.tick.highest <= last.upper_limit) << where;
      close_before = last.tick.last_price;
    }
  }
  // At one day's close: 7.88 x 1.1 = 8.668 and 1,613.45 x 1.1 = 1,774.795
  // round up, 7.88 x 0.9 = 7.092 and 1,613.45 x 0.9 = 1,452.105 down and up.
  const TickState bank = generator.TickAt(*catalogue.Find("SSE.600000"), Local("2023-08-24", "10:00:00"));
  EXPECT_EQ((std::vector<double>{7.88, 8.67, 7.09}),
            (std::vector<double>{bank.pre_close, bank.upper_limit, bank.lower_limit}));
  const TickState spirit = generator.TickAt(*catalogue.Find("SSE.600519"), Local("2023-08-24", "10:00:00"));
  EXPECT_EQ((std::vector<double>{1613.45, 1774.80, 1452.11}),
            (std::vector<double>{spirit.pre_close, spirit.upper_limit, spirit.lower_limit}));
}

// Walks every tick of a whole trading day and the start of the next: the
// cumulative fields never decrease within the day, open interest moves one
// way by no more than the lots traded and the next day opens where it
// ended, and the high and low are exactly those of the ticks so far.
TEST_F(PriceGeneratorTest, CumulativeFieldsGrowAndTheDayRangeIsExact) {
  for (const char* symbol : {"SHFE.au2112", "SHFE.cu2201C67000"}) {
    const CatalogueEntry& e = Entry(symbol);
    const TradingDay day = TradingDayOf(Local("2021-12-21", "10:00:00"));
    md::TickData before = generator_.TickDataAt(e, day.start);
    double high = before.last_price;
    double low = before.last_price;
    EXPECT_EQ(high, before.highest);
    EXPECT_EQ(low, before.lowest);
    EXPECT_GT(before.volume, 0);
    int direction = 0;
    for (std::int64_t t = day.start + kTickInterval; t < day.end + 600 * kTickInterval; t += kTickInterval) {
      const md::TickData now = generator_.TickDataAt(e, t);
      if (t == day.end) {  // a new day starts over
        EXPECT_LT(now.volume, before.volume) << symbol;
        EXPECT_EQ(now.last_price, now.highest) << symbol;
        EXPECT_EQ(before.open_interest, now.open_interest) << symbol;
        EXPECT_EQ(before.open_interest, generator_.TickAt(e, t).pre_open_interest) << symbol;
        high = low = now.last_price;
        direction = 0;
      } else {
        ASSERT_GE(now.volume, before.volume) << symbol << " at " << t;
        ASSERT_GE(now.amount, before.amount) << symbol << " at " << t;
        const int moved = (now.open_interest > before.open_interest) - (now.open_interest < before.open_interest);
        if (direction == 0) direction = moved;
        ASSERT_TRUE(moved == 0 || moved == direction) << symbol << " at " << t;
        ASSERT_LE(std::abs(now.open_interest - before.open_interest), now.volume - before.volume)
            << symbol << " at " << t;
        high = std::max(high, now.last_price);
        low = std::min(low, now.last_price);
      }
      ASSERT_EQ(high, now.highest) << symbol << " at " << t;
      ASSERT_EQ(low, now.lowest) << symbol << " at " << t;
      before = now;
    }
  }
}

TEST_F(PriceGeneratorTest, BarsAgreeWithTheirTicks) {
  const CatalogueEntry& e = Entry("SHFE.cu2201");
  struct Range {
    const char* from;
    int ticks;
  };
  // Inside a day, and across the 18:00 start of the next trading day.
  for (const Range r : {Range{"10:00:00", 1}, Range{"10:03:17", 700}, Range{"17:50:00", 2'000}}) {
    const std::int64_t first = Local("2021-12-15", r.from);
    const std::int64_t last = first + (r.ticks - 1) * kTickInterval;
    const md::KlineData bar = generator_.BarOver(e, first, last);
    EXPECT_EQ(first, bar.datetime);
    double high = -1, low = 1e18;
    std::int64_t volume = 0;
    md::TickData previous = generator_.TickDataAt(e, first - kTickInterval);
    for (std::int64_t t = first; t <= last; t += kTickInterval) {
      const md::TickData tick = generator_.TickDataAt(e, t);
      high = std::max(high, tick.last_price);
      low = std::min(low, tick.last_price);
      volume += TradingDayOf(t).start == t ? tick.volume : tick.volume - previous.volume;
      previous = tick;
    }
    EXPECT_EQ(generator_.TickDataAt(e, first).last_price, bar.open) << r.from;
    EXPECT_EQ(previous.last_price, bar.close) << r.from;
    EXPECT_EQ(high, bar.high) << r.from;
    EXPECT_EQ(low, bar.low) << r.from;
    EXPECT_EQ(volume, bar.volume) << r.from;
    // A bar opens where the one before closed: the lots of its first tick move it.
    EXPECT_EQ(generator_.TickDataAt(e, first - kTickInterval).open_interest, bar.open_oi) << r.from;
    EXPECT_EQ(previous.open_interest, bar.close_oi) << r.from;
  }
}

// Following trading periods, the day fields and bars come from the ticks
// inside them alone: a night session, a 10:15 break and a 15:15 close that
// cut two-minute segments, a continuous instrument and an option.
TEST_F(PriceGeneratorTest, FollowingSessionsCountsOnlyTheTicksInsideThem) {
  std::map<const CatalogueEntry*, SessionCalendar> calendars;
  const auto calendar_of = [&](const CatalogueEntry& e) -> const SessionCalendar* {
    return &calendars.try_emplace(&e, e.facts.trading_time).first->second;
  };
  PriceGenerator sessions(catalogue_);
  sessions.FollowSessions(calendar_of);
  const TradingDay day = TradingDayOf(Local("2021-12-21", "10:00:00"));
  for (const char* symbol : {"SHFE.cu2201", "CFFEX.T2203", "KQ.m@SHFE.cu", "SHFE.cu2201C67000"}) {
    const CatalogueEntry& e = Entry(symbol);
    const SessionCalendar& periods = *calendar_of(e);
    std::int64_t counted = 0;
    double high = 0, low = 0, first = 0, last = 0;
    md::TickData previous;
    for (std::int64_t t = day.start; t < day.end; t += kTickInterval) {
      const md::TickData tick = sessions.TickDataAt(e, t);
      // Prices are the market's whatever counts.
      ASSERT_EQ(generator_.TickDataAt(e, t).last_price, tick.last_price) << symbol << " at " << t;
      if (periods.NextOpen(t) != t) {
        // Nothing trades outside the periods.
        ASSERT_EQ(counted > 0 ? previous.volume : 0, tick.volume) << symbol << " at " << t;
        continue;
      }
      if (counted++ == 0) {
        high = low = first = tick.last_price;
        // The opening auction, and nothing of the hours before.
        EXPECT_LT(tick.volume, generator_.TickDataAt(e, t).volume) << symbol;
        EXPECT_GT(tick.volume, 0) << symbol;
        // Open interest moves after the opening auction, from the level the day opens with.
        EXPECT_EQ(sessions.TickAt(e, t).pre_open_interest, tick.open_interest) << symbol;
      } else {
        ASSERT_GE(tick.volume, previous.volume) << symbol << " at " << t;
        ASSERT_GE(tick.amount, previous.amount) << symbol << " at " << t;
        ASSERT_LE(std::abs(tick.open_interest - previous.open_interest), tick.volume - previous.volume)
            << symbol << " at " << t;
      }
      high = std::max(high, tick.last_price);
      low = std::min(low, tick.last_price);
      last = tick.last_price;
      ASSERT_EQ(high, tick.highest) << symbol << " at " << t;
      ASSERT_EQ(low, tick.lowest) << symbol << " at " << t;
      ASSERT_LE(tick.average, high) << symbol << " at " << t;
      ASSERT_GE(tick.average, low) << symbol << " at " << t;
      previous = tick;
    }
    const std::int64_t open = periods.NextOpen(day.start);
    const std::int64_t close = periods.LastOpen(day.end - kTickInterval);
    EXPECT_EQ(first, sessions.TickAt(e, close).open) << symbol;
    EXPECT_EQ(last, sessions.TickAt(e, periods.NextOpen(day.end)).pre_close) << symbol;
    // The day's bar, whole and cut at every hour, is the counted ticks'.
    const md::KlineData whole = sessions.BarOver(e, open, close);
    EXPECT_EQ(first, whole.open) << symbol;
    EXPECT_EQ(last, whole.close) << symbol;
    EXPECT_EQ(high, whole.high) << symbol;
    EXPECT_EQ(low, whole.low) << symbol;
    EXPECT_EQ(previous.volume, whole.volume) << symbol;
    EXPECT_EQ(sessions.TickAt(e, open).pre_open_interest, whole.open_oi) << symbol;
    EXPECT_EQ(previous.open_interest, whole.close_oi) << symbol;
    EXPECT_EQ(sessions.TickAt(e, periods.NextOpen(day.end)).pre_open_interest, whole.close_oi) << symbol;
    md::KlineData pieces = sessions.BarOver(e, open, open);
    EXPECT_EQ(whole.open_oi, pieces.open_oi) << symbol;
    for (std::int64_t from = open + kTickInterval; from <= close;) {
      constexpr std::int64_t kHour = 3'600 * kNanoPerSecond;
      const std::int64_t to = periods.LastOpen(std::min(close, (from / kHour + 1) * kHour - 1));
      if (to >= from) {
        const md::KlineData piece = sessions.BarOver(e, from, to);
        // Each piece opens where the one before closed and moves no more than it trades.
        EXPECT_EQ(pieces.close_oi, piece.open_oi) << symbol << " at " << from;
        EXPECT_LE(std::abs(piece.close_oi - piece.open_oi), piece.volume) << symbol << " at " << from;
        pieces.close_oi = piece.close_oi;
        pieces.high = std::max(pieces.high, piece.high);
        pieces.low = std::min(pieces.low, piece.low);
        pieces.volume += piece.volume;
        pieces.close = piece.close;
      }
      from = periods.NextOpen(std::max(to, from) + kTickInterval);
    }
    EXPECT_EQ(whole.high, pieces.high) << symbol;
    EXPECT_EQ(whole.low, pieces.low) << symbol;
    EXPECT_EQ(whole.volume, pieces.volume) << symbol;
    EXPECT_EQ(whole.close, pieces.close) << symbol;
    EXPECT_EQ(whole.close_oi, pieces.close_oi) << symbol;
  }
}

// Day by day over half a year, live and following trading periods: a day's
// bar opens at the open interest the day before closed with and moves by no
// more than it trades, for contracts from far months to past their expiry,
// an option, an index and a stock; and a day's figures are the same from a
// generator that starts at that day, or at another.
TEST_F(PriceGeneratorTest, OpenInterestMovesByNoMoreThanTheLotsTradedDayByDay) {
  const char* const symbols[] = {"SHFE.cu2201", "CFFEX.IF2201", "CZCE.SR205", "INE.sc2112",
                                 "SHFE.cu2201C67000", "KQ.i@CFFEX.T", "SSE.600519"};
  const TradingDay from = TradingDayOf(Local("2021-09-01", "10:00:00"));
  const TradingDay until = TradingDayOf(Local("2022-02-28", "10:00:00"));
  std::map<const CatalogueEntry*, SessionCalendar> calendars;
  const auto calendar_of = [&](const CatalogueEntry& e) -> const SessionCalendar* {
    return &calendars.try_emplace(&e, e.facts.trading_time).first->second;
  };
  for (const bool sessions : {false, true}) {
    PriceGenerator generator(catalogue_);
    if (sessions) generator.FollowSessions(calendar_of);
    const auto day_bar = [&](PriceGenerator& g, const CatalogueEntry& e, const TradingDay& day) {
      if (!sessions) return g.BarOver(e, day.start, day.end - kTickInterval);
      const SessionCalendar& periods = *calendar_of(e);
      return g.BarOver(e, periods.NextOpen(day.start), periods.LastOpen(day.end - kTickInterval));
    };
    for (const char* symbol : symbols) {
      const CatalogueEntry& e = Entry(symbol);
      const std::string where = std::string(symbol) + (sessions ? " in sessions" : " live");
      md::KlineData before = day_bar(generator, e, PreviousTradingDay(from));
      std::int32_t low = before.close_oi, high = before.close_oi;
      for (TradingDay day = from; day.date <= until.date; day = NextTradingDay(day)) {
        const md::KlineData bar = day_bar(generator, e, day);
        ASSERT_EQ(before.close_oi, bar.open_oi) << where << " on " << day.yyyymmdd;
        ASSERT_LE(std::abs(bar.close_oi - bar.open_oi), bar.volume) << where << " on " << day.yyyymmdd;
        low = std::min(low, bar.close_oi);
        high = std::max(high, bar.close_oi);
        before = bar;
      }
      if (e.model.open_interest > 0) {
        EXPECT_LT(low, high) << where;
      } else {
        EXPECT_EQ(0, high) << where;
      }
      // A generator that starts at the day itself, or months before it.
      for (const auto& [date, started] : {std::pair{"2021-12-06", "2021-12-06"}, {"2021-10-15", "2021-06-01"}}) {
        const TradingDay day = TradingDayOf(Local(date, "10:00:00"));
        PriceGenerator fresh(catalogue_);
        if (sessions) fresh.FollowSessions(calendar_of);
        day_bar(fresh, e, TradingDayOf(Local(started, "10:00:00")));
        const md::KlineData want = day_bar(generator, e, day);
        const md::KlineData got = day_bar(fresh, e, day);
        EXPECT_EQ(want.open_oi, got.open_oi) << where << " on " << date;
        EXPECT_EQ(want.close_oi, got.close_oi) << where << " on " << date;
      }
    }
  }
}

// The lots a day trades after its opening, made from the ends of its runs
// alone, are the path's or up to two fewer: a day's open interest may move
// by them, so never by more than the path shows traded.
TEST_F(PriceGeneratorTest, TheLotsTradedAfterTheOpeningAreAtMostThePaths) {
  TradingDay day = TradingDayOf(Local("2021-12-17", "10:00:00"));  // a Friday, so a Monday follows
  for (int i = 0; i < 6; ++i, day = NextTradingDay(day)) {
    for (const char* symbol : {"SHFE.au2112", "CFFEX.T2203", "DCE.m2205", "KQ.i@SHFE.cu", "SHFE.cu2201C67000"}) {
      const CatalogueEntry& e = Entry(symbol);
      const SessionCalendar periods(e.facts.trading_time);
      for (const DayPath::TickSpans& counted : {DayPath::TickSpans{}, periods.TickSpans(day)}) {
        const PriceModel& model = e.model.kind == PathKind::kOption ? *e.model.underlying : e.model;
        const DayPath path(model, day, counted);
        const std::int64_t first = counted.empty() ? 0 : counted.front().first;
        const std::int64_t last = counted.empty() ? path.TickCount() - 1 : counted.back().second - 1;
        const std::int64_t traded = path.VolumeAt(last) - path.VolumeAt(first);
        const std::int64_t made = DayPath::TradedAfterOpening(model, day, counted);
        EXPECT_GT(made, 0) << symbol << " " << day.yyyymmdd;
        EXPECT_LE(made, traded) << symbol << " " << day.yyyymmdd;
        EXPECT_GE(made, traded - 2) << symbol << " " << day.yyyymmdd;
      }
    }
  }
}

// Runs of counted ticks that start and end inside two-minute segments: the
// day range and any range are those of the counted ticks alone.
TEST_F(PriceGeneratorTest, ADayPathRangesOverItsCountedTicksOnly) {
  const TradingDay day = TradingDayOf(Local("2021-12-21", "10:00:00"));
  const DayPath::TickSpans counted = {{7, 9}, {237, 250}, {478, 483}, {1'733, 1'801}};
  const DayPath path(Entry("SHFE.au2112").model, day, counted);
  const auto counts = [&](std::int64_t n) {
    return std::any_of(counted.begin(), counted.end(), [n](const auto& s) { return s.first <= n && n < s.second; });
  };
  std::int64_t high = INT64_MIN, low = INT64_MAX;
  for (std::int64_t n = 7; n < 1'900; ++n) {
    if (counts(n)) {
      high = std::max(high, path.PriceAt(n));
      low = std::min(low, path.PriceAt(n));
    }
    const md::TickData tick = path.TickAt(n);
    ASSERT_EQ(path.ToPrice(high), tick.highest) << n;
    ASSERT_EQ(path.ToPrice(low), tick.lowest) << n;
  }
  for (std::int64_t first = 0; first < 1'900; first += 37) {
    for (std::int64_t last = first; last < 1'900; last += 91) {
      DayPath::Extremes want{INT64_MIN, INT64_MAX};
      for (std::int64_t n = first; n <= last; ++n) {
        if (counts(n)) want = {std::max(want.high, path.PriceAt(n)), std::min(want.low, path.PriceAt(n))};
      }
      const DayPath::Extremes got = path.Range(first, last);
      ASSERT_EQ(want.high, got.high) << first << ".." << last;
      ASSERT_EQ(want.low, got.low) << first << ".." << last;
    }
  }
  EXPECT_EQ(path.ToPrice(path.PriceAt(7)), path.Open());
  EXPECT_EQ(path.ToPrice(path.PriceAt(1'800)), path.Close());
}

// A day standing on a settlement away from its model's own price keeps
// inside the limits around it; its last price made from the last segment
// alone is the path's; and an option keeps at or above its intrinsic value
// against its underlying tick by tick, with ranges those of its ticks.
TEST_F(PriceGeneratorTest, ADayKeepsToItsLimitsAndAnOptionToItsIntrinsicValue) {
  const TradingDay day = TradingDayOf(Local("2021-12-21", "10:00:00"));
  const DayPath::TickSpans counted = {{7, 9}, {237, 250}, {1'733, 1'801}, {90'000, 120'000}};
  const auto counts = [&](std::int64_t n) {
    return std::any_of(counted.begin(), counted.end(), [n](const auto& s) { return s.first <= n && n < s.second; });
  };
  const PriceModel& future = Entry("SHFE.cu2201").model;
  const std::int64_t own = DayPath(future, day).PreSettlement();
  for (const std::int64_t settlement : {own, own * 85 / 100, own * 115 / 100}) {
    const DayPath::Basis basis{settlement};
    const DayPath underlying(future, day, counted, basis);
    EXPECT_EQ(DayPath::LastPrice(future, day, counted, basis), underlying.CloseTicks()) << settlement;
    for (std::int64_t n = 0; n < underlying.TickCount(); n += 7) {
      ASSERT_LE(underlying.LowerLimit(), underlying.PriceAt(n)) << settlement << " tick " << n;
      ASSERT_GE(underlying.UpperLimit(), underlying.PriceAt(n)) << settlement << " tick " << n;
    }
    for (const char* symbol : {"SHFE.cu2201C60000", "SHFE.cu2201P65000", "SHFE.cu2201C67000"}) {
      const PriceModel& option = Entry(symbol).model;
      const DayPath path(option, day, counted, {0, settlement, &underlying});
      EXPECT_EQ(DayPath::LastPrice(option, day, counted, {0, settlement}), path.CloseTicks()) << symbol;
      const double sign = option.option_class == md::OptionClass::CALL ? 1 : -1;
      for (std::int64_t n = 0; n < path.TickCount(); n += 3) {
        const double intrinsic =
            std::max(0.0, sign * (underlying.ToPrice(underlying.PriceAt(n)) - option.strike_price));
        const std::int64_t price = path.PriceAt(n);
        ASSERT_GE(path.ToPrice(price) + 1e-9, std::min(intrinsic, path.ToPrice(path.UpperLimit() - 1)))
            << symbol << " " << settlement << " tick " << n;
        ASSERT_TRUE(path.LowerLimit() <= price && price <= path.UpperLimit()) << symbol << " tick " << n;
      }
      for (std::int64_t first = 0; first < 120'000; first += 1'997) {
        for (std::int64_t last = first; last < first + 700; last += 61) {
          DayPath::Extremes want{INT64_MIN, INT64_MAX};
          for (std::int64_t n = first; n <= last; ++n) {
            if (counts(n)) want = {std::max(want.high, path.PriceAt(n)), std::min(want.low, path.PriceAt(n))};
          }
          const DayPath::Extremes got = path.Range(first, last);
          ASSERT_EQ(want.high, got.high) << symbol << " " << first << ".." << last;
          ASSERT_EQ(want.low, got.low) << symbol << " " << first << ".." << last;
        }
      }
    }
  }
}

TEST_F(PriceGeneratorTest, AWalkOverKnotsGivesExactlyTheFairPrices) {
  // Futures of several products, a stock and options: a walk keeps noise
  // cells, which must change no value, also when it jumps or turns back.
  for (const char* symbol : {"SHFE.cu2201", "CZCE.SR205", "SSE.600519", "SHFE.cu2201C67000", "SHFE.cu2202P60000"}) {
    const PriceModel& model = Entry(symbol).model;
    FairPriceWalk walk(model);
    const std::int64_t first = KnotOf(Local("2021-12-13", "21:00:00"));
    std::vector<std::int64_t> knots;
    for (std::int64_t k = 0; k < 800; ++k) knots.push_back(first + k);
    for (std::int64_t k : {5'000, 5'000, 4'999, -3'000, 17, 200'000, 200'001}) knots.push_back(first + k);
    for (const std::int64_t knot : knots) {
      ASSERT_EQ(FairPrice(model, knot), walk.At(knot)) << symbol << " knot " << knot - first;
    }
  }
}

TEST_F(PriceGeneratorTest, ContinuousQuotesTheMainContract) {
  const std::int64_t t = Local("2021-12-15", "10:00:00");
  const TickState cont = generator_.TickAt(Entry("KQ.m@SHFE.cu"), t);
  const TickState main = generator_.TickAt(Entry(catalogue_.UnderlyingOf(Entry("KQ.m@SHFE.cu"), t)), t);
  ExpectSameTick(main.tick, cont.tick, "KQ.m@SHFE.cu");
  EXPECT_EQ(main.pre_settlement, cont.pre_settlement);
}

}  // namespace
}  // namespace kplib::core
