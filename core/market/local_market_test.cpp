#include "core/market/local_market.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/market/fake_core_context.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

std::int64_t Local(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

constexpr std::int64_t kMinute = 60 * kNanoPerSecond;

// Opens a chart "chart<duration>" of `symbol` for each duration (0: ticks)
// and makes its history.
void OpenCharts(LocalMarket& market, const std::string& symbol, const std::vector<std::int64_t>& durations,
                std::int32_t width) {
  for (const std::int64_t duration : durations) {
    auto command = std::make_shared<md::SubscribeChartLatest>();
    command->symbols = {symbol};
    command->chart_id = "chart" + std::to_string(duration);
    command->duration = duration;
    command->view_width = width;
    // A long history is made a part per execution.
    for (int part = 0; part < 100 && command->status != 2; ++part) ASSERT_TRUE(market.Handle(*command));
    ASSERT_EQ(2, command->status);
    ASSERT_EQ(0, command->error_code);
  }
}

class LocalMarketTest : public ::testing::Test {
 protected:
  LocalMarketTest() { context_.now = Local("2021-12-15", "10:00:00") + 300'000'000; }

  LocalMarket& Market() {
    if (!market_) market_ = std::make_unique<LocalMarket>(context_);
    return *market_;
  }

  // Moves the clock on by `ticks` half seconds and advances the market.
  MarketStep Tick(int ticks = 1) {
    context_.now += ticks * kTickInterval;
    return Market().Advance(context_.now);
  }

  template <class C>
  std::shared_ptr<C> Run(std::shared_ptr<C> command) {
    EXPECT_TRUE(Market().Handle(*command));
    EXPECT_EQ(2, command->status);
    return command;
  }

  std::shared_ptr<md::SubscribeObjectInfo> Instruments(std::vector<std::string> symbols) {
    auto command = std::make_shared<md::SubscribeObjectInfo>();
    command->symbols = std::move(symbols);
    return Run(command);
  }

  std::shared_ptr<md::SubscribeQuote> Quotes(std::set<std::string> symbols) {
    auto command = std::make_shared<md::SubscribeQuote>();
    command->symbols = std::move(symbols);
    return Run(command);
  }

  std::shared_ptr<md::SubscribeChartLatest> Chart(const std::string& symbol, std::int64_t duration,
                                                  std::int32_t width, const std::string& id = "chart") {
    auto command = std::make_shared<md::SubscribeChartLatest>();
    command->symbols = {symbol};
    command->chart_id = id;
    command->duration = duration;
    command->view_width = width;
    return Run(command);
  }

  std::shared_ptr<const md::Instrument> Stored(const std::string& symbol) {
    const auto node = context_.InstrumentNode(symbol);
    return node ? node->latest : nullptr;
  }

  std::shared_ptr<SeriesEntry> TickSeries(const std::string& symbol) {
    return context_.series.tick_series.Find(symbol);
  }

  std::shared_ptr<SeriesEntry> KlineSeries(const std::string& symbol, std::int64_t duration) {
    const auto by_duration = context_.series.kline_series.Find(symbol);
    return by_duration ? by_duration->Find(duration) : nullptr;
  }

  FakeCoreContext context_;
  std::unique_ptr<LocalMarket> market_;
};

TEST_F(LocalMarketTest, StartWritesAReadySession) {
  Market().Start();
  ASSERT_TRUE(context_.sessions["md_session"]);
  EXPECT_EQ(1, context_.sessions["md_session"]->status);
  EXPECT_EQ(Local("2021-12-15", "10:00:00"), Market().TickTime());
  EXPECT_EQ(Market().TickTime() + kTickInterval, Market().NextEventTime());
}

TEST_F(LocalMarketTest, InstrumentRequestWritesStaticFactsUnderlyingFirst) {
  const auto done = Instruments({"SHFE.cu2201C67000", "SHFE.no_such"});
  EXPECT_EQ(0, done->error_code);
  EXPECT_EQ((std::vector<std::string>{"SHFE.cu2201", "SHFE.cu2201C67000"}), context_.applied);
  const auto option = Stored("SHFE.cu2201C67000");
  ASSERT_TRUE(option);
  EXPECT_EQ("SHFE.cu2201", option->underlying_symbol.key);
  EXPECT_EQ(context_.InstrumentNode("SHFE.cu2201"), option->underlying_symbol.node);
  EXPECT_TRUE(option->quote_text.empty());
  EXPECT_TRUE(std::isnan(option->last_price));

  // Known instruments are not written again; an unknown symbol succeeds with nothing written.
  context_.applied.clear();
  EXPECT_EQ(0, Instruments({"SHFE.cu2201C67000", "SHFE.cu2201"})->error_code);
  EXPECT_EQ(0, Instruments({"SHFE.no_such"})->error_code);
  EXPECT_TRUE(context_.applied.empty());
}

TEST_F(LocalMarketTest, ContinuousLinksTheMainContractAsOfTheRequest) {
  auto command = std::make_shared<md::SubscribeObjectInfo>();
  command->symbols = {"KQ.m@SHFE.cu"};
  command->timestamp = Local("2022-03-10", "10:00:00");
  Run(command);
  EXPECT_EQ((std::vector<std::string>{"SHFE.cu2204", "KQ.m@SHFE.cu"}), context_.applied);
  EXPECT_EQ(context_.InstrumentNode("SHFE.cu2204"), Stored("KQ.m@SHFE.cu")->underlying_symbol.node);

  // As of the current tick the link moves to today's main contract.
  Instruments({"KQ.m@SHFE.cu"});
  EXPECT_EQ("SHFE.cu2201", Stored("KQ.m@SHFE.cu")->underlying_symbol.key);
  EXPECT_EQ(context_.InstrumentNode("SHFE.cu2201"), Stored("KQ.m@SHFE.cu")->underlying_symbol.node);
}

TEST_F(LocalMarketTest, ClassRequestWritesEveryFutureAndStock) {
  auto command = std::make_shared<md::SubscribeObjectInfo>();
  command->ins_classes = {md::ProductClass::FUTURE, md::ProductClass::STOCK};
  Run(command);
  std::size_t expected = 0;
  for (const auto& [symbol, entry] : Market().catalogue().entries()) {
    const bool wanted = entry.facts.ins_class == md::ProductClass::FUTURE ||
                        entry.facts.ins_class == md::ProductClass::STOCK;
    expected += wanted;
    EXPECT_EQ(wanted, Stored(symbol) != nullptr) << symbol;
  }
  EXPECT_EQ(expected, context_.applied.size());
}

TEST_F(LocalMarketTest, OptionRequestWritesTheOptionsOfAnUnderlying) {
  auto command = std::make_shared<md::SubscribeOptionsByUnderlyingSymbol>();
  command->underlying_symbols = {"SHFE.cu2201", "SHFE.no_such"};
  EXPECT_EQ(0, Run(command)->error_code);
  const std::size_t options = Market().catalogue().OptionsOf("SHFE.cu2201").size();
  ASSERT_EQ(options + 1, context_.applied.size());
  EXPECT_EQ("SHFE.cu2201", context_.applied.front());
  for (const CatalogueEntry* e : Market().catalogue().OptionsOf("SHFE.cu2201")) {
    ASSERT_TRUE(Stored(e->facts.symbol)) << e->facts.symbol;
    EXPECT_EQ(context_.InstrumentNode("SHFE.cu2201"), Stored(e->facts.symbol)->underlying_symbol.node);
  }

  auto all = std::make_shared<md::SubscribeOptionsByUnderlyingSymbol>();
  all->underlying_symbols = {""};
  Run(all);
  for (const CatalogueEntry* e : Market().catalogue().OptionsOf("")) EXPECT_TRUE(Stored(e->facts.symbol));
}

TEST_F(LocalMarketTest, SubscribedQuotesArriveAtOnceAndMoveWithTheTicks) {
  Quotes({"SHFE.cu2201", "SHFE.no_such"});
  const auto first = Stored("SHFE.cu2201");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->quote_text.empty());
  EXPECT_EQ(Market().TickTime(), first->datetime);
  EXPECT_FALSE(std::isnan(first->last_price));
  EXPECT_EQ("cu", first->product_id);

  EXPECT_FALSE(Market().Advance(context_.now).ticked);  // not due yet
  std::set<double> prices;
  for (int i = 0; i < 60; ++i) {
    const MarketStep step = Tick();
    EXPECT_TRUE(step.ticked && step.changed);
    const auto quote = Stored("SHFE.cu2201");
    EXPECT_EQ(step.tick_time, quote->datetime);
    EXPECT_FALSE(quote->quote_text.empty());
    EXPECT_GE(quote->volume, first->volume);
    prices.insert(quote->last_price);
  }
  EXPECT_GT(prices.size(), 1u);

  // The newest set replaces the old one: cu2201 stops, au2112 starts.
  Quotes({"SHFE.au2112"});
  const auto stopped = Stored("SHFE.cu2201");
  const auto started = Stored("SHFE.au2112");
  ASSERT_TRUE(started);
  Tick(3);
  EXPECT_EQ(stopped, Stored("SHFE.cu2201"));
  EXPECT_GT(Stored("SHFE.au2112")->datetime, started->datetime);
  Quotes({});
  EXPECT_FALSE(Tick().changed);
}

// In a replay a quote shows the last tick inside its instrument's trading
// periods, so outside them it stays as it was and is not written again.
TEST_F(LocalMarketTest, AReplayWritesAQuoteOnlyWhenItChanges) {
  context_.now = Local("2021-12-15", "21:30:00");  // copper's night session; the index future is closed
  Market().FollowSessions();
  Quotes({"SHFE.cu2201", "CFFEX.IF2201"});
  const auto index = Stored("CFFEX.IF2201");
  const auto written = [this](const std::string& symbol) {
    return std::count(context_.applied.begin(), context_.applied.end(), symbol);
  };
  context_.applied.clear();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Tick().changed);
  EXPECT_EQ(20, written("SHFE.cu2201"));
  EXPECT_EQ(0, written("CFFEX.IF2201"));
  EXPECT_EQ(index, Stored("CFFEX.IF2201"));

  // After copper's close nothing trades: one write of its last tick, then none.
  context_.now = Local("2021-12-16", "03:30:00");
  EXPECT_TRUE(Tick().changed);
  EXPECT_EQ(Local("2021-12-16", "00:59:59") + 500'000'000, Stored("SHFE.cu2201")->datetime);
  context_.applied.clear();
  const MarketStep quiet = Tick(4);
  EXPECT_TRUE(quiet.ticked);
  EXPECT_FALSE(quiet.changed);
  EXPECT_TRUE(context_.applied.empty());

  context_.now = Local("2021-12-16", "09:30:00");
  EXPECT_TRUE(Tick().changed);
  EXPECT_EQ(1, written("CFFEX.IF2201"));
  EXPECT_EQ(context_.now, Stored("CFFEX.IF2201")->datetime);
}

// What a quote shows: its facts, its link and its tick.
void ExpectSameQuote(const md::Instrument& expected, const md::Instrument& actual) {
  EXPECT_EQ(expected.symbol, actual.symbol);
  EXPECT_EQ(expected.instrument_name, actual.instrument_name);
  EXPECT_EQ(expected.trading_time.day, actual.trading_time.day);
  EXPECT_EQ(expected.trading_time.night, actual.trading_time.night);
  EXPECT_EQ(expected.underlying_symbol.key, actual.underlying_symbol.key);
  EXPECT_EQ(expected.quote_text, actual.quote_text);
  EXPECT_EQ(expected.datetime, actual.datetime);
  for (auto price : {&md::Instrument::last_price, &md::Instrument::ask_price1, &md::Instrument::bid_price5,
                     &md::Instrument::highest, &md::Instrument::lowest, &md::Instrument::amount,
                     &md::Instrument::open, &md::Instrument::pre_close, &md::Instrument::upper_limit}) {
    EXPECT_EQ(expected.*price, actual.*price);
  }
  EXPECT_TRUE(std::isnan(actual.ask_price6));
  EXPECT_EQ(expected.volume, actual.volume);
  EXPECT_EQ(expected.bid_volume1, actual.bid_volume1);
  EXPECT_EQ(expected.open_interest, actual.open_interest);
}

// The market refills quotes the store has let go of instead of making new
// ones: a quote someone still holds must keep its tick, and a refilled one
// must show exactly what a new one would.
TEST_F(LocalMarketTest, HeldQuotesKeepTheirTickAndRefilledOnesMatchNewOnes) {
  const std::set<std::string> symbols = {"SHFE.cu2201", "KQ.m@SHFE.cu", "SHFE.cu2201C67000"};
  Quotes(symbols);
  const auto held = Stored("SHFE.cu2201");
  const md::Instrument kept = *held;
  for (int i = 0; i < 8; ++i) {
    Tick();
    FakeCoreContext other;
    other.now = context_.now;
    LocalMarket fresh(other);
    for (const std::string& symbol : symbols) {
      SCOPED_TRACE(symbol + " at tick " + std::to_string(i));
      ExpectSameQuote(*fresh.Quote(symbol), *Stored(symbol));
      const auto& link = Stored(symbol)->underlying_symbol;
      EXPECT_EQ(context_.InstrumentNode(link.key), link.node);
    }
  }
  ExpectSameQuote(kept, *held);
  EXPECT_NE(held->datetime, Stored("SHFE.cu2201")->datetime);
}

TEST_F(LocalMarketTest, ASubscribedContinuousQuoteFollowsTheMainContractAcrossTicks) {
  Quotes({"KQ.m@SHFE.cu"});
  for (int i = 0; i < 4; ++i) Tick();  // the records are refilled from here on
  const std::string first = Stored("KQ.m@SHFE.cu")->underlying_symbol.key;
  Tick(static_cast<int>(60 * 24 * 3600 * kNanoPerSecond / kTickInterval));
  const auto& link = Stored("KQ.m@SHFE.cu")->underlying_symbol;
  EXPECT_NE(first, link.key);
  FakeCoreContext other;
  other.now = context_.now;
  EXPECT_EQ(LocalMarket(other).Quote("KQ.m@SHFE.cu")->underlying_symbol.key, link.key);
  EXPECT_EQ(context_.InstrumentNode(link.key), link.node);
}

// What a quote shows of the market, its facts aside.
void ExpectSameMarket(const md::Instrument& expected, const md::Instrument& actual) {
  EXPECT_EQ(expected.datetime, actual.datetime);
  for (auto price : {&md::Instrument::last_price, &md::Instrument::ask_price1, &md::Instrument::bid_price1,
                     &md::Instrument::highest, &md::Instrument::lowest, &md::Instrument::amount,
                     &md::Instrument::average, &md::Instrument::open, &md::Instrument::pre_close,
                     &md::Instrument::pre_settlement, &md::Instrument::upper_limit, &md::Instrument::lower_limit}) {
    EXPECT_EQ(expected.*price, actual.*price);
  }
  EXPECT_EQ(expected.volume, actual.volume);
  EXPECT_EQ(expected.bid_volume1, actual.bid_volume1);
  EXPECT_EQ(expected.open_interest, actual.open_interest);
  EXPECT_EQ(expected.pre_open_interest, actual.pre_open_interest);
}

// A continuous quote shows the contract it names at that same step, where
// the time the quote shows lies in the day before the main rolled: a replay's
// first step (the night before Monday 2021-03-01: copper's main is cu2104 from
// March, but the day before showed cu2103) and the night step of a day-only
// product after its roll (IF2103 expires on Monday 2021-03-15, so from Friday
// evening IF2104 is main; IF last traded at 15:00 on Friday). Live the quote
// shows the tick itself.
TEST_F(LocalMarketTest, AContinuousQuoteShowsTheContractItNames) {
  struct Case {
    const char* date;
    const char* time;
    bool replay;
    int ticks;  // advanced before looking
    std::vector<std::string> products;
    int rolled;  // those whose main differs from the main of the day their quote shows
  };
  std::vector<std::string> every;
  for (const auto& [symbol, entry] : Market().catalogue().entries()) {
    if (entry.facts.ins_class == md::ProductClass::CONT) every.push_back(symbol);
  }
  const Case cases[] = {
      {"2021-02-26", "18:00:00", true, 0, every, 14},  // all but IF, whose main is March's in both
      {"2021-03-12", "14:59:59", true, 2 * 6 * 3600 + 2, {"KQ.m@CFFEX.IF", "KQ.m@CFFEX.T", "KQ.m@SHFE.cu"}, 1},
      {"2021-03-12", "20:59:59", false, 4, {"KQ.m@CFFEX.IF", "KQ.m@SHFE.cu"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    FakeCoreContext context;
    context.now = Local(c.date, c.time);
    LocalMarket market(context);
    if (c.replay) market.FollowSessions();
    market.Start();
    auto quotes = std::make_shared<md::SubscribeQuote>();
    quotes->symbols = {c.products.begin(), c.products.end()};
    ASSERT_TRUE(market.Handle(*quotes));
    for (int i = 0; i < c.ticks; ++i) market.Advance(context.now += kTickInterval);
    int rolled = 0;
    for (const std::string& symbol : c.products) {
      const auto cont = context.InstrumentNode(symbol)->latest;
      const std::string& named = cont->underlying_symbol.key;
      ASSERT_EQ(market.catalogue().MainContract(symbol.substr(5), context.now)->facts.symbol, named) << symbol;
      ExpectSameMarket(*market.Quote(named), *cont);
      // The main of the day the quote shows, where it differs, shows other prices.
      const auto* before = market.catalogue().MainContract(symbol.substr(5), cont->datetime);
      if (before->facts.symbol != named) {
        ++rolled;
        EXPECT_NE(market.Quote(before->facts.symbol)->last_price, cont->last_price) << symbol;
      }
    }
    EXPECT_EQ(c.rolled, rolled);
  }
}

// A replay of 2016-01-04 to 2026-06-30 lists CZCE's last 120 months, from
// July 2018: sugar's main (three months ahead) is first listed for the
// trading day 2018-04-02, which opens on Friday evening. Before, the
// continuous quote names nothing and shows nothing, its ticks and bars are
// empty, and nothing fails; from then on it is its main contract's quote.
TEST_F(LocalMarketTest, AContinuousInstrumentWithoutAMainShowsNothing) {
  const std::string symbol = "KQ.m@CZCE.SR";
  const std::int64_t until = Local("2026-06-30", "10:00:00");
  const std::int64_t before = Local("2018-03-30", "14:50:00");
  const std::int64_t night = Local("2018-03-30", "21:00:01");  // of the trading day 2018-04-02
  // Bars of several days, one of which holds both days.
  std::int64_t days = 10 * kNanoPerDay;
  if (ChartSeries::BarIndexAt(days, before) != ChartSeries::BarIndexAt(days, night)) days = 9 * kNanoPerDay;
  ASSERT_EQ(ChartSeries::BarIndexAt(days, before), ChartSeries::BarIndexAt(days, night));
  const std::vector<std::int64_t> durations = {0, kMinute, kNanoPerDay, days};
  const auto open = [&](FakeCoreContext& context) {
    auto market = std::make_unique<LocalMarket>(context, until);
    market->FollowSessions();
    auto quotes = std::make_shared<md::SubscribeQuote>();
    quotes->symbols = {symbol};
    EXPECT_TRUE(market->Handle(*quotes));
    OpenCharts(*market, symbol, durations, 20);
    return market;
  };
  const auto last_bar = [&](FakeCoreContext& context, std::int64_t duration) {
    const auto series = context.series.kline_series.Find(symbol)->Find(duration);
    return *series->bars->Find(series->info->Latest()->last_id)->Latest();
  };
  FakeCoreContext context;
  context.now = before;
  const auto market = open(context);

  const md::Instrument& quote = *context.InstrumentNode(symbol)->latest;
  EXPECT_EQ("", quote.underlying_symbol.key);
  EXPECT_EQ(nullptr, quote.underlying_symbol.node);
  for (const double price : {quote.last_price, quote.ask_price1, quote.bid_price1, quote.highest, quote.open,
                             quote.upper_limit, quote.lower_limit, quote.pre_settlement, quote.pre_close}) {
    EXPECT_TRUE(std::isnan(price));
  }
  EXPECT_EQ(0, quote.volume);
  EXPECT_EQ(0, quote.open_interest);
  EXPECT_EQ(0, quote.datetime);
  EXPECT_EQ(0, market->Quote(symbol)->datetime);
  const auto ticks = context.series.tick_series.Find(symbol);
  const auto tick = ticks->ticks->Find(ticks->info->Latest()->last_id)->Latest();
  EXPECT_TRUE(std::isnan(tick->last_price));
  EXPECT_EQ(before, tick->datetime);
  for (const std::int64_t duration : {kMinute, kNanoPerDay, days}) {
    const md::KlineData bar = last_bar(context, duration);
    EXPECT_TRUE(std::isnan(bar.open) && std::isnan(bar.high) && std::isnan(bar.close)) << duration;
    EXPECT_EQ(0, bar.volume) << duration;
  }

  // Into the night session of the trading day with a main: the quote is
  // its main's, and the bars grown into it are those a market opened then makes.
  while (context.now < night) market->Advance(context.now += kTickInterval);
  const auto cont = context.InstrumentNode(symbol)->latest;
  EXPECT_EQ("CZCE.SR807", cont->underlying_symbol.key);
  EXPECT_EQ(context.InstrumentNode("CZCE.SR807"), cont->underlying_symbol.node);
  ExpectSameMarket(*market->Quote("CZCE.SR807"), *cont);
  EXPECT_EQ(night, cont->datetime);
  FakeCoreContext fresh;
  fresh.now = night;
  const auto opened = open(fresh);
  for (const std::int64_t duration : {kMinute, kNanoPerDay, days}) {
    const md::KlineData grown = last_bar(context, duration);
    const md::KlineData made = last_bar(fresh, duration);
    EXPECT_FALSE(std::isnan(grown.open)) << duration;
    EXPECT_GT(grown.volume, 0) << duration;
    EXPECT_EQ(made.datetime, grown.datetime) << duration;
    for (auto price : {&md::KlineData::open, &md::KlineData::high, &md::KlineData::low, &md::KlineData::close}) {
      EXPECT_EQ(made.*price, grown.*price) << duration;
    }
    EXPECT_EQ(made.volume, grown.volume) << duration;
  }
  // The day before had none.
  const auto daily = context.series.kline_series.Find(symbol)->Find(kNanoPerDay);
  EXPECT_TRUE(std::isnan(daily->bars->Find(daily->info->Latest()->last_id - 1)->Latest()->close));
}

TEST_F(LocalMarketTest, QuoteReadsAnySymbolWithoutWriting) {
  Quotes({"SHFE.cu2201"});
  Tick(5);
  context_.applied.clear();
  const auto unsubscribed = Market().Quote("DCE.m2205");
  ASSERT_TRUE(unsubscribed);
  EXPECT_EQ(Market().TickTime(), unsubscribed->datetime);
  EXPECT_FALSE(std::isnan(unsubscribed->ask_price1));
  EXPECT_TRUE(std::isnan(unsubscribed->ask_price6));
  EXPECT_EQ(0, unsubscribed->bid_volume10);
  EXPECT_EQ(Stored("SHFE.cu2201"), Market().Quote("SHFE.cu2201"));
  EXPECT_EQ(nullptr, Market().Quote("SHFE.no_such"));
  EXPECT_TRUE(context_.applied.empty());
  // The continuous instrument links its main contract, with the store's node when it has one.
  const auto cont = Market().Quote("KQ.m@SHFE.cu");
  EXPECT_EQ("SHFE.cu2201", cont->underlying_symbol.key);
  EXPECT_EQ(Stored("SHFE.cu2201")->last_price, cont->last_price);
  EXPECT_EQ(context_.InstrumentNode("SHFE.cu2201"), cont->underlying_symbol.node);
}

// A new day's previous settlement and limits, before the market shows the
// day: live at 18:00, in a replay at each instrument's own open.
TEST_F(LocalMarketTest, ADayQuoteShowsTheDaysFieldsBeforeTheMarketReachesThem) {
  const auto expect_day_fields = [](const md::Instrument& expected, const md::Instrument& actual) {
    EXPECT_EQ(expected.pre_settlement, actual.pre_settlement);
    EXPECT_EQ(expected.upper_limit, actual.upper_limit);
    EXPECT_EQ(expected.lower_limit, actual.lower_limit);
  };
  context_.now = Local("2021-12-15", "17:59:59") + 500'000'000;
  const std::int64_t next_day = Local("2021-12-15", "18:00:00");
  const auto live = Market().DayQuote("SHFE.cu2201", next_day);
  EXPECT_NE(Market().Quote("SHFE.cu2201")->pre_settlement, live->pre_settlement);
  Tick();
  expect_day_fields(*Market().Quote("SHFE.cu2201"), *live);
  EXPECT_EQ(nullptr, Market().DayQuote("SHFE.no_such", next_day));

  FakeCoreContext other;
  other.now = Local("2021-12-15", "21:00:00");  // copper trades, the index future opens at 09:30
  LocalMarket replay(other);
  replay.FollowSessions();
  const auto index = replay.DayQuote("CFFEX.IF2201", other.now);
  EXPECT_EQ(Local("2021-12-15", "15:00:00") - kTickInterval, replay.Quote("CFFEX.IF2201")->datetime);
  EXPECT_EQ(Local("2021-12-16", "09:30:00"), index->datetime);
  other.now = index->datetime;
  replay.Advance(other.now);
  expect_day_fields(*replay.Quote("CFFEX.IF2201"), *index);
}

// CFFEX.T2203 trades to 15:15, CFFEX.IF2203 to 15:00: after the index
// future's last tick of a day the replay goes to the bond future's, and the
// index future trades next at its own open of the next day.
TEST_F(LocalMarketTest, ASymbolsNextReplayEventIsOneAtWhichItTrades) {
  LocalMarket& market = Market();
  market.FollowSessions();
  Quotes({"CFFEX.IF2203", "CFFEX.T2203"});
  const std::int64_t last = Local("2021-12-15", "14:59:59") + kTickInterval;
  EXPECT_EQ(Local("2021-12-15", "15:00:59") + kTickInterval, market.NextReplayEvent(last));
  EXPECT_EQ(market.NextReplayEvent(last), market.NextReplayEventOf("CFFEX.T2203", last));
  EXPECT_EQ(Local("2021-12-16", "09:30:00"), market.NextReplayEventOf("CFFEX.IF2203", last));
  // Not subscribed: the replay's first event from its open (21:00) on.
  EXPECT_EQ(Local("2021-12-16", "09:30:00"), market.NextReplayEventOf("SHFE.cu2203", last));
  // Inside its periods, and for a symbol the catalogue does not know, the replay's own next event.
  const std::int64_t morning = Local("2021-12-15", "10:00:00");
  EXPECT_EQ(market.NextReplayEvent(morning), market.NextReplayEventOf("CFFEX.IF2203", morning));
  EXPECT_EQ(market.NextReplayEvent(last), market.NextReplayEventOf("SHFE.no_such", last));
}

// SHFE.cu2112 and CFFEX.IF2112 expire at 15:00 of 2021-12-15: one quoted,
// one only stored; the records say so from that tick on and the quote stays.
TEST_F(LocalMarketTest, ContractsExpireByTheClock) {
  context_.now = Local("2021-12-15", "14:59:58");
  Instruments({"CFFEX.IF2112", "SHFE.cu2201"});
  Quotes({"SHFE.cu2112"});
  Tick(3);  // 14:59:59.5
  for (const char* symbol : {"SHFE.cu2112", "CFFEX.IF2112"}) EXPECT_FALSE(Stored(symbol)->expired) << symbol;
  const auto last_live = Stored("SHFE.cu2112");

  EXPECT_TRUE(Tick().changed);  // 15:00:00
  for (const char* symbol : {"SHFE.cu2112", "CFFEX.IF2112"}) {
    EXPECT_TRUE(Stored(symbol)->expired) << symbol;
    EXPECT_TRUE(Market().Quote(symbol)->expired) << symbol;
  }
  EXPECT_FALSE(Stored("SHFE.cu2201")->expired);
  // The quote stays at the last tick before the expiry instant, when orders
  // were still taken.
  const md::Instrument at_expiry = *Stored("SHFE.cu2112");
  EXPECT_EQ(Stored("SHFE.cu2112")->expire_datetime - kTickInterval, at_expiry.datetime);
  EXPECT_EQ(last_live->datetime, at_expiry.datetime);
  EXPECT_EQ(last_live->last_price, at_expiry.last_price);
  Tick(7200);  // an hour on: the quote shows its last trading moment
  ExpectSameQuote(at_expiry, *Stored("SHFE.cu2112"));
  ExpectSameQuote(at_expiry, *Market().Quote("SHFE.cu2112"));

  // Records written after expiry carry the flag; "not expired" leaves them out.
  auto live_only = std::make_shared<md::SubscribeObjectInfo>();
  live_only->product_ids = {"IF"};
  live_only->expired = 1;
  Run(live_only);
  EXPECT_FALSE(Stored("CFFEX.IF2111"));
  EXPECT_FALSE(Stored("CFFEX.IF2201")->expired);
  Instruments({"CFFEX.IF2111"});
  EXPECT_TRUE(Stored("CFFEX.IF2111")->expired);
}

// SHFE.cu2112 and CFFEX.T2112 (whose session runs to 15:15) expire at 15:00
// of 2021-12-15. Their series end with their trading, live and in a replay: a
// chart opened before takes in nothing after the tick the quote shows last,
// the last before the expiry instant, however the clock moves on, and one
// opened the day after holds the same history up to it.
TEST_F(LocalMarketTest, AContractsSeriesEndWithItsTrading) {
  const std::int64_t last_tick = Local("2021-12-15", "14:59:59") + 500'000'000;
  for (const std::string symbol : {"SHFE.cu2112", "CFFEX.T2112"}) {
    const std::int64_t durations[] = {0, kMinute, kNanoPerDay};
    struct Last {
      std::int32_t id;
      std::int64_t datetime;
      double price;  // the tick's last price, the bar's close
    };
    const auto last_of = [&](FakeCoreContext& context, std::int64_t duration) {
      const auto series = duration == 0 ? context.series.tick_series.Find(symbol)
                                        : context.series.kline_series.Find(symbol)->Find(duration);
      const std::int32_t id = series->info->Latest()->last_id;
      if (duration == 0) {
        const auto tick = series->ticks->Find(id)->Latest();
        return Last{id, tick->datetime, tick->last_price};
      }
      const auto bar = series->bars->Find(id)->Latest();
      return Last{id, bar->datetime, bar->close};
    };
    const auto open_charts = [&](LocalMarket& market) {
      OpenCharts(market, symbol, {std::begin(durations), std::end(durations)}, 30);
    };
    for (const bool replay : {false, true}) {
      SCOPED_TRACE(symbol + (replay ? " replay" : " live"));
      FakeCoreContext context;
      context.now = Local("2021-12-15", "14:59:50");
      LocalMarket market(context);
      if (replay) market.FollowSessions();
      open_charts(market);
      for (int i = 0; i < 400; ++i) market.Advance(context.now += kTickInterval);  // to 15:03:10
      const auto quote = market.Quote(symbol);
      ASSERT_TRUE(quote->expired);
      EXPECT_EQ(last_tick, quote->datetime);
      const std::int64_t bar_starts[] = {quote->datetime, quote->datetime - quote->datetime % kMinute,
                                         Local("2021-12-14", "18:00:00")};
      std::vector<Last> before;
      for (std::size_t k = 0; k < std::size(durations); ++k) {
        before.push_back(last_of(context, durations[k]));
        EXPECT_EQ(bar_starts[k], before.back().datetime) << durations[k];
        EXPECT_EQ(quote->last_price, before.back().price) << durations[k];
      }
      // A day on, and a late step: still nothing new.
      context.now = Local("2021-12-16", "10:00:00");
      market.Advance(context.now);
      market.Advance(context.now += kTickInterval);
      FakeCoreContext later_context;
      later_context.now = context.now;
      LocalMarket later(later_context);
      if (replay) later.FollowSessions();
      open_charts(later);
      for (std::size_t k = 0; k < std::size(durations); ++k) {
        const Last kept = last_of(context, durations[k]);
        const Last opened = last_of(later_context, durations[k]);
        EXPECT_EQ(before[k].id, kept.id) << durations[k];
        EXPECT_EQ(before[k].datetime, kept.datetime) << durations[k];
        EXPECT_EQ(before[k].datetime, opened.datetime) << durations[k];
        EXPECT_EQ(before[k].price, opened.price) << durations[k];
      }
    }
  }
}

// SHFE.cu2201's options expire at 15:00 of 2021-12-27; their underlying's
// settlement of that day is known once it has ended, at 18:00.
TEST_F(LocalMarketTest, AnExpiredOptionShowsItsSettlementOnceItsLastDayHasEnded) {
  constexpr const char* kOption = "SHFE.cu2201C64000";
  context_.now = Local("2021-12-27", "14:59:59") + 500'000'000;
  Quotes({kOption});
  Tick(11);  // 15:00:05
  ASSERT_TRUE(Stored(kOption)->expired);
  const auto before = Stored(kOption);
  EXPECT_TRUE(std::isnan(before->settlement));
  Tick(2 * (3 * 3600 - 6) + 1);  // 17:59:59.5
  EXPECT_EQ(before, Stored(kOption));
  EXPECT_TRUE(std::isnan(Market().Quote(kOption)->settlement));

  EXPECT_TRUE(Tick().changed);  // 18:00:00
  const double underlying = Market().DayQuote("SHFE.cu2201", context_.now)->pre_settlement;
  EXPECT_EQ(std::max(underlying - 64000, 0.0), Stored(kOption)->settlement);
  EXPECT_EQ(before->datetime, Stored(kOption)->datetime);
  EXPECT_EQ(Stored(kOption)->settlement, Market().Quote(kOption)->settlement);
  EXPECT_FALSE(Tick().changed);
}

TEST_F(LocalMarketTest, TickChartHasItsWidthAndGrowsWithTheTicks) {
  EXPECT_EQ(0, Chart("SHFE.cu2201", 0, 50)->error_code);
  const auto series = TickSeries("SHFE.cu2201");
  ASSERT_TRUE(series);
  EXPECT_EQ(49, series->info->Latest()->last_id);
  EXPECT_EQ("SHFE.cu2201", series->info->Latest()->symbol);
  EXPECT_EQ(0, series->info->Latest()->duration);
  for (std::int32_t id = 0; id < 50; ++id) {
    const auto leaf = series->ticks->Find(id);
    ASSERT_TRUE(leaf && leaf->Latest()) << id;
    EXPECT_EQ(Market().TickTime() - (49 - id) * kTickInterval, leaf->Latest()->datetime) << id;
    EXPECT_EQ(1, leaf->change_counter);
  }
  EXPECT_EQ(Market().Quote("SHFE.cu2201")->last_price, series->ticks->Find(49)->Latest()->last_price);

  context_.counter = 5;
  Tick(3);  // a late step: the ticks in between reach the series too
  EXPECT_EQ(52, series->info->Latest()->last_id);
  for (std::int32_t id = 50; id <= 52; ++id) {
    EXPECT_EQ(5, series->ticks->Find(id)->change_counter);
    EXPECT_EQ(series->ticks->Find(id - 1)->Latest()->datetime + kTickInterval,
              series->ticks->Find(id)->Latest()->datetime);
  }
  EXPECT_EQ(Market().Quote("SHFE.cu2201")->volume, series->ticks->Find(52)->Latest()->volume);
  EXPECT_EQ(1, series->ticks->Find(49)->change_counter);
  for (const SeriesNode* node : {static_cast<const SeriesNode*>(series->info.get()),
                                 static_cast<const SeriesNode*>(series->ticks.get()),
                                 static_cast<const SeriesNode*>(series.get()),
                                 static_cast<const SeriesNode*>(&context_.series.tick_series),
                                 static_cast<const SeriesNode*>(&context_.series)}) {
    EXPECT_EQ(5, node->change_counter);
  }
}

TEST_F(LocalMarketTest, KlineChartRevisesTheOpenBarAndStartsTheNextAtItsBoundary) {
  Chart("SHFE.cu2201", kMinute, 30);
  const auto series = KlineSeries("SHFE.cu2201", kMinute);
  ASSERT_TRUE(series);
  EXPECT_EQ(29, series->info->Latest()->last_id);
  EXPECT_EQ(kMinute, series->info->Latest()->duration);
  const std::int64_t open_bar = Local("2021-12-15", "10:00:00");
  for (std::int32_t id = 0; id < 30; ++id) {
    ASSERT_TRUE(series->bars->Find(id)) << id;
    EXPECT_EQ(open_bar - (29 - id) * kMinute, series->bars->Find(id)->Latest()->datetime);
  }
  const auto bar = [&](std::int32_t id) { return series->bars->Find(id)->Latest(); };
  EXPECT_EQ(Market().Quote("SHFE.cu2201")->last_price, bar(29)->close);
  EXPECT_FALSE(series->bars->Find(29)->update);

  // Within the minute the newest bar is revised in place.
  context_.counter = 2;
  Tick(20);
  EXPECT_EQ(29, series->info->Latest()->last_id);
  ASSERT_TRUE(series->bars->Find(29)->update);
  EXPECT_EQ(2, series->bars->Find(29)->change_counter);
  EXPECT_EQ(1, series->bars->Find(28)->change_counter);
  EXPECT_EQ(Market().Quote("SHFE.cu2201")->last_price, bar(29)->close);
  EXPECT_GE(bar(29)->high, bar(29)->close);
  EXPECT_GE(bar(29)->volume, series->bars->Find(29)->value->volume);

  // The step after the boundary closes the bar at its last tick and opens the next.
  context_.counter = 3;
  context_.now = open_bar + kMinute + 2 * kTickInterval;
  Market().Advance(context_.now);
  EXPECT_EQ(30, series->info->Latest()->last_id);
  EXPECT_EQ(open_bar + kMinute, bar(30)->datetime);
  EXPECT_EQ(Market().Quote("SHFE.cu2201")->last_price, bar(30)->close);
  EXPECT_EQ(3, series->bars->Find(30)->change_counter);
  PriceGenerator check(Market().catalogue());
  const CatalogueEntry& cu = *Market().catalogue().Find("SHFE.cu2201");
  EXPECT_EQ(check.TickDataAt(cu, open_bar + kMinute - kTickInterval).last_price, bar(29)->close);
  const md::KlineData whole = check.BarOver(cu, open_bar, open_bar + kMinute - kTickInterval);
  EXPECT_EQ(whole.high, bar(29)->high);
  EXPECT_EQ(whole.low, bar(29)->low);
  EXPECT_EQ(whole.volume, bar(29)->volume);
  EXPECT_EQ(3, context_.series.kline_series.Find("SHFE.cu2201")->change_counter);
  EXPECT_EQ(3, context_.series.kline_series.change_counter);
}

TEST_F(LocalMarketTest, DayBarsAreTradingDays) {
  Chart("DCE.m2205", kNanoPerDay, 5, "days");
  Chart("DCE.m2205", 2 * kNanoPerDay, 3, "two days");
  const auto days = KlineSeries("DCE.m2205", kNanoPerDay);
  ASSERT_TRUE(days);
  // The trading days from Thursday 9 to Wednesday 15 December 2021 open the
  // evening before; Monday's on Friday evening.
  const char* const opened[] = {"2021-12-08", "2021-12-09", "2021-12-10", "2021-12-13", "2021-12-14"};
  for (std::int32_t id = 0; id < 5; ++id) {
    EXPECT_EQ(Local(opened[id], "18:00:00"), days->bars->Find(id)->Latest()->datetime) << id;
  }
  const auto pairs = KlineSeries("DCE.m2205", 2 * kNanoPerDay);
  ASSERT_TRUE(pairs);
  const std::int64_t newest = pairs->bars->Find(2)->Latest()->datetime;
  EXPECT_LE(newest, Market().TickTime());
  const TradingDay first = TradingDayOf(newest);
  EXPECT_EQ(newest, first.start);
  EXPECT_EQ(first.start, NextTradingDay(NextTradingDay(TradingDayOf(pairs->bars->Find(1)->Latest()->datetime))).start);
}

TEST_F(LocalMarketTest, SeriesKeepTheirWidthWithinBoundsAndWidenForAWiderChart) {
  Chart("SHFE.au2206", 0, 10, "narrow");
  const auto series = TickSeries("SHFE.au2206");
  for (int i = 0; i < 40; ++i) Tick();
  const std::int32_t last = series->info->Latest()->last_id;
  EXPECT_EQ(49, last);
  EXPECT_LE(series->ticks->first.size() + series->ticks->second.size(), 30u);
  EXPECT_TRUE(series->ticks->Find(last - 9));
  EXPECT_FALSE(series->ticks->Find(0));

  Chart("SHFE.au2206", 0, 100, "wide");
  EXPECT_EQ(last, series->info->Latest()->last_id);
  for (std::int32_t id = last - 99; id < last; ++id) {
    ASSERT_TRUE(series->ticks->Find(id)) << id;
    EXPECT_EQ(series->ticks->Find(id)->Latest()->datetime + kTickInterval,
              series->ticks->Find(id + 1)->Latest()->datetime)
        << id;
  }
  // A long pause, within the contract's life, writes no more than the series keeps.
  Tick(100'000);
  EXPECT_LE(series->ticks->first.size() + series->ticks->second.size(), 300u);
  EXPECT_EQ(Market().TickTime(), series->ticks->Find(series->info->Latest()->last_id)->Latest()->datetime);
}

TEST_F(LocalMarketTest, BadChartRequestsFailAndWriteNothing) {
  struct Case {
    std::vector<std::string> symbols;
    std::int64_t duration;
    std::int32_t width;
  };
  const Case cases[] = {
      {{}, 0, 10},
      {{"SHFE.no_such"}, 0, 10},
      {{"SHFE.cu2201"}, kNanoPerSecond + 1, 10},
      {{"SHFE.cu2201"}, kNanoPerDay + kNanoPerSecond, 10},
      {{"SHFE.cu2201"}, -kMinute, 10},
      {{"SHFE.cu2201"}, kMinute, 0},
  };
  for (const Case& c : cases) {
    auto command = std::make_shared<md::SubscribeChartLatest>();
    command->symbols = c.symbols;
    command->chart_id = "bad";
    command->duration = c.duration;
    command->view_width = c.width;
    Run(command);
    EXPECT_EQ(1, command->error_code) << c.duration << " " << c.width;
    EXPECT_FALSE(command->error_msg.empty());
  }
  EXPECT_TRUE(context_.series.tick_series.first.empty());
  EXPECT_TRUE(context_.series.kline_series.first.empty());
  for (const std::int64_t duration : {7 * kNanoPerSecond, kNanoPerDay, 2 * kNanoPerDay}) {
    EXPECT_EQ(0, Chart("SHFE.cu2201", duration, 3)->error_code) << duration;
  }
}

TEST_F(LocalMarketTest, OtherCommandsAreLeftAlone) {
  auto cancel = std::make_shared<future::CancelOrder>();
  EXPECT_FALSE(Market().Handle(*cancel));
  EXPECT_EQ(0, cancel->status);
}

}  // namespace
}  // namespace kplib::core
