#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/backtest_service.h"
#include "core/calendar.h"
#include "core/history_texts.h"
#include "core/local_core_test_support.h"
#include "core/market/product_table.h"
#include "core/market/session_calendar.h"

namespace kplib::core::testing {
namespace {

std::int64_t At(const char* date, const char* time) { return StringToEpochNano(date, time, 8, 0); }

TEST(SessionCalendarTest, StepsOverClosedHoursNightsAndWeekends) {
  const SessionCalendar metal(TradingTimeOf(Hours::kMetal));  // night to 01:00
  struct Case {
    const char* date;
    const char* time;
    const char* next_date;
    const char* next_time;
    const char* last_date;
    const char* last_time;
  } cases[] = {
      // Inside a period: the time itself.
      {"2021-01-04", "09:00:00", "2021-01-04", "09:00:00", "2021-01-04", "09:00:00"},
      // The morning break and the lunch break.
      {"2021-01-04", "10:20:00", "2021-01-04", "10:30:00", "2021-01-04", "10:14:59"},
      {"2021-01-04", "12:00:00", "2021-01-04", "13:30:00", "2021-01-04", "11:29:59"},
      // After the day session: the evening's night session, which belongs to the next day.
      {"2021-01-04", "16:00:00", "2021-01-04", "21:00:00", "2021-01-04", "14:59:59"},
      // Friday night runs into Saturday; then nothing until Monday morning.
      {"2021-01-09", "03:00:00", "2021-01-11", "09:00:00", "2021-01-09", "00:59:59"},
      {"2021-01-10", "12:00:00", "2021-01-11", "09:00:00", "2021-01-09", "00:59:59"},
  };
  // In order and then backwards: the days the calendar keeps change no answer.
  for (const bool backwards : {false, true}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[backwards ? std::size(cases) - 1 - i : i];
      const std::int64_t t = At(c.date, c.time);
      EXPECT_EQ(At(c.next_date, c.next_time), metal.NextOpen(t)) << c.date << " " << c.time;
      // The last tick of a period is half a second before its end.
      const std::int64_t half = std::string(c.last_time) == c.time ? 0 : kTickInterval;
      EXPECT_EQ(At(c.last_date, c.last_time) + half, metal.LastOpen(t)) << c.date << " " << c.time;
    }
  }
}

TEST(BackTestServiceTest, RefusesAnEndBeforeTheStartAndWaitsForItsCore) {
  EXPECT_THROW(md::BackTestService::Create(2, 1), std::invalid_argument);
  const auto replay = md::BackTestService::Create(At("2021-01-04", "08:30:00"), At("2021-01-04", "09:00:00"));
  EXPECT_EQ(1, replay->GetStatus());
  replay->UpdateDateTime();  // nothing to move yet
  EXPECT_EQ(At("2021-01-04", "08:30:00"), replay->Now());
}

TEST(BackTestServiceTest, RefusesBoundsTheMarketCannotComputeNamingThem) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t start;
    std::int64_t end;
    const char* named;  // null: taken
  };
  const Case cases[] = {
      {kMin, At("2021-01-04", "10:00:00"), "请检查 start_dt."},
      {At("1677-09-22", "00:00:00"), At("2021-01-04", "10:00:00"), "请检查 start_dt."},
      {At("2021-01-04", "10:00:00"), kMax, "请检查 end_dt."},
      {At("2262-04-10", "00:00:00"), At("2262-04-11", "00:00:00"), "请检查 start_dt."},
      {At("2021-01-04", "10:00:00"), At("2262-04-11", "00:00:00"), "请检查 end_dt."},
      {At("2021-01-04", "10:00:00"), At("2117-01-15", "10:00:00"), "请检查 start_dt 和 end_dt."},
      {At("1680-01-02", "10:00:00"), At("1680-01-03", "10:00:00"), nullptr},
      {At("2260-01-04", "10:00:00"), At("2260-01-05", "10:00:00"), nullptr},
  };
  for (const Case& c : cases) {
    if (c.named == nullptr) {
      EXPECT_NO_THROW(md::BackTestService::Create(c.start, c.end)) << c.start;
      continue;
    }
    try {
      md::BackTestService::Create(c.start, c.end);
      ADD_FAILURE() << c.start << " " << c.end << " taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with(c.named)) << e.what();
    }
  }
  // The last day closes at 18:00 of its date.
  EXPECT_EQ(At("2021-01-04", "18:00:00"),
            md::BackTestService::Create(At("2021-01-04", "09:00:00"), At("2021-01-04", "10:00:00"))->LastClose());
}

// A date reaches the replay as its midnight at UTC.
std::int64_t Date(int year, int month, int day) { return DaysFromCivil(year, month, day) * kNanoPerDay; }

TEST(BackTestServiceTest, ARangeWithADateIsJudgedByTradingDaysAndTimesAsTimes) {
  constexpr md::Bound kTime = md::Bound::kTime;
  constexpr md::Bound kDate = md::Bound::kDate;
  struct Case {
    std::int64_t start;
    md::Bound start_kind;
    std::int64_t end;
    md::Bound end_kind;
    const char* refusal;  // null: taken
  } const cases[] = {
      {At("2021-01-05", "09:00:00"), kTime, Date(2021, 1, 5), kDate, nullptr},
      {Date(2021, 1, 5), kDate, At("2021-01-04", "21:30:00"), kTime, nullptr},  // the 5th's night session
      {At("2021-01-05", "09:00:00"), kTime, Date(2021, 1, 4), kDate,
       "回测结束时间 2021-01-04 早于开始时间 UTC+8 2021-01-05 09:00:00, "},
      {At("2021-01-05", "21:00:00"), kTime, Date(2021, 1, 5), kDate,
       "回测结束时间 2021-01-05 早于开始时间 UTC+8 2021-01-05 21:00:00 (交易日 2021-01-06), "},
      {Date(2021, 1, 5), kDate, At("2021-01-04", "17:00:00"), kTime,
       "回测结束时间 UTC+8 2021-01-04 17:00:00 早于开始时间 2021-01-05, "},
      // Friday evening trades for Monday; a weekend end date names Friday.
      {At("2021-01-08", "21:00:00"), kTime, Date(2021, 1, 9), kDate,
       "回测结束时间 2021-01-09 (交易日 2021-01-08) 早于开始时间 UTC+8 2021-01-08 21:00:00 (交易日 2021-01-11), "},
      {At("2021-01-08", "21:00:00"), kTime, Date(2021, 1, 10), kDate,
       "回测结束时间 2021-01-10 (交易日 2021-01-08) 早于开始时间 UTC+8 2021-01-08 21:00:00 (交易日 2021-01-11), "},
      // Two times compare as times, a midnight too; two dates as dates.
      {At("2021-01-05", "09:00:00"), kTime, At("2021-01-05", "08:00:00"), kTime,
       "回测结束时间 UTC+8 2021-01-05 08:00:00 早于开始时间 UTC+8 2021-01-05 09:00:00, "},
      {Date(2021, 1, 5), kDate, Date(2021, 1, 4), kDate, "回测结束时间 2021-01-04 早于开始时间 2021-01-05, "},
      {Date(2021, 1, 9), kDate, Date(2021, 1, 10), kDate, "回测区间 2021-01-09 至 2021-01-10 内没有交易日, "},
  };
  for (const Case& c : cases) {
    try {
      md::BackTestService::Create(c.start, c.end, c.start_kind, c.end_kind);
      EXPECT_EQ(nullptr, c.refusal) << c.start << " " << c.end << " taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.refusal != nullptr && std::string(e.what()).starts_with(c.refusal)) << e.what();
    }
  }
  EXPECT_EQ(At("2021-01-05", "18:00:00"),
            md::BackTestService::Create(At("2021-01-05", "09:00:00"), Date(2021, 1, 5), kTime, kDate)->LastClose());
  // A time at midnight ends there, whatever the zone of the caller's clock;
  // the day it falls in still settles at its close.
  const auto midnight = md::BackTestService::Create(At("2021-01-04", "21:00:00"), At("2021-01-05", "00:00:00"));
  EXPECT_EQ(At("2021-01-05", "00:00:00"), midnight->end());
  EXPECT_EQ(At("2021-01-05", "18:00:00"), midnight->LastClose());
}

// Friday's night session belongs to Monday: a replay that ends in it settles
// Monday, also when none of the script's events fell there, passing through
// the last moment anything trades before the end.
TEST(BackTestServiceTest, EndsWithTheLastDayThatTradesWithinTheRange) {
  const auto replay = md::BackTestService::Create(At("2021-01-08", "14:00:00"), At("2021-01-09", "12:00:00"));
  EXPECT_EQ(At("2021-01-11", "18:00:00"), replay->LastClose());
  const std::int64_t friday_close = At("2021-01-08", "15:00:00");
  replay->Attach([&](std::int64_t now) { return now < friday_close ? friday_close : At("2021-01-11", "09:30:00"); });
  std::vector<std::int64_t> clock;
  while (!replay->finishing()) {
    replay->UpdateDateTime();
    clock.push_back(replay->Now());
  }
  const std::vector<std::int64_t> expected = {friday_close, At("2021-01-09", "02:29:59") + 500'000'000,
                                              At("2021-01-11", "18:00:00")};
  EXPECT_EQ(expected, clock);
}

class ReplayTest : public LocalCoreTest {
 protected:
  void Replay(const char* from_date, const char* from, const char* to_date, const char* to) {
    core.reset();
    replay = md::BackTestService::Create(At(from_date, from), At(to_date, to));
    ZvApiOptions options;
    options.backtest_service = replay;
    core = LocalCore::Create(options, jotlog::Logger::Root());
    EXPECT_EQ(At(from_date, from), core->Now());
    Sync(SimLogin("BT"));
  }

  void Chart(const char* symbol, std::int64_t seconds) {
    auto chart = std::make_shared<md::SubscribeChartLatest>();
    chart->chart_id = std::string("c") + symbol;
    chart->symbols = {symbol};
    chart->duration = seconds * kNanoPerSecond;
    chart->view_width = 5;
    Sync(chart);
  }

  // Steps as wait_update does until the replay ends; the clock at each event.
  std::vector<std::int64_t> RunToEnd() {
    std::vector<std::int64_t> events;
    for (int guard = 0; guard < 100'000 && replay->GetStatus() != 3; ++guard) {
      if (core->RunOnce(0) == 0 && replay->GetStatus() == 2) {
        replay->UpdateDateTime();
        events.push_back(replay->Now());
      }
    }
    EXPECT_EQ(3, replay->GetStatus());
    return events;
  }

  std::shared_ptr<md::BackTestService> replay;
};

TEST_F(ReplayTest, ACoreThatFailsToBuildGivesTheReplayBack) {
  core.reset();
  replay = md::BackTestService::Create(At("2021-01-04", "09:00:00"), At("2021-01-04", "11:00:00"));
  ZvApiOptions options;
  options.backtest_service = replay;
  options.trade_unit_db_path = "/dev/null/trade_unit.db";  // under a file: cannot be opened
  EXPECT_THROW(LocalCore::Create(options, jotlog::Logger::Root()), std::runtime_error);
  EXPECT_GE(NowAsEpochNano(), At("2021-12-15", "10:00:00"));  // the mocked clock again
  ASSERT_EQ(1, replay->GetStatus());
  replay->UpdateDateTime();  // asks no dead core
  EXPECT_EQ(At("2021-01-04", "09:00:00"), replay->Now());
}

TEST_F(ReplayTest, EachCoreKeepsItsOwnClockAndAReplayServesOneCoreAtATime) {
  Replay("2021-01-04", "09:00:30", "2021-01-04", "11:00:00");
  ZvApiOptions options;
  options.backtest_service = md::BackTestService::Create(At("2021-01-06", "09:00:30"), At("2021-01-06", "11:00:00"));
  auto other = LocalCore::Create(options, jotlog::Logger::Root());
  const auto live = LocalCore::Create(ZvApiOptions{}, jotlog::Logger::Root());
  replay->UpdateDateTime();
  EXPECT_GT(replay->Now(), At("2021-01-04", "09:00:30"));
  EXPECT_EQ(At("2021-01-04", "09:00:30"), core->Now());  // until the core steps
  core->RunOnce(0);
  EXPECT_EQ(replay->Now(), core->Now());
  EXPECT_EQ(At("2021-01-06", "09:00:30"), other->Now());
  EXPECT_GE(live->Now(), At("2021-12-15", "10:00:00"));  // the mocked clock
  EXPECT_GE(NowAsEpochNano(), At("2021-12-15", "10:00:00"));
  // A second core on the same replay would restart the first one's.
  EXPECT_THROW(LocalCore::Create(options, jotlog::Logger::Root()), std::runtime_error);
  EXPECT_EQ(2, options.backtest_service->GetStatus());
  other.reset();
  options.backtest_service->UpdateDateTime();  // asks no core that is gone
  EXPECT_EQ(At("2021-01-06", "09:00:30"), options.backtest_service->Now());
  EXPECT_NO_THROW(LocalCore::Create(options, jotlog::Logger::Root()));
}

TEST_F(ReplayTest, MovesBarByBarThroughTheTradingPeriodsAndSettlesEachDay) {
  Replay("2021-01-04", "14:50:00", "2021-01-05", "09:10:00");
  Chart("SHFE.cu2103", 300);
  Chart("SHFE.cu2103", 60);  // the shortest duration sets the pace
  Sync(Quotes({"SHFE.cu2103"}));
  const double limit = Node<md::Instrument>("SHFE.cu2103")->latest->upper_limit;
  Sync(Order("BT", "SHFE.cu2103", future::Direction::BUY, future::Offset::OPEN, 1, limit));
  const std::vector<std::int64_t> events = RunToEnd();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(At("2021-01-04", "14:50:59") + kTickInterval, events[0]);
  EXPECT_EQ(At("2021-01-04", "14:59:59") + kTickInterval, events[9]);
  // The next trading day's open, with the night session, then its first bar.
  EXPECT_EQ(At("2021-01-04", "21:00:00"), events[10]);
  EXPECT_EQ(At("2021-01-04", "21:00:59") + kTickInterval, events[11]);
  const std::int64_t last_bar = At("2021-01-05", "09:09:59") + kTickInterval;
  EXPECT_EQ(last_bar, events[events.size() - 2]);
  EXPECT_EQ(At("2021-01-05", "18:00:00"), events.back());  // the last day's close
  // 14:51 to 15:00, the open, 21:00 to 01:00, 09:00 to 09:10.
  EXPECT_EQ(10u + 1u + 240u + 10u + 1u, events.size());

  // A funds snapshot per trading day, the second one starting from the
  // first's settled balance; the lot bought on the first day is history now.
  const auto records = core->GetAccountHisDb()->GetRecords(INT64_MIN, INT64_MAX);
  std::vector<std::string> days;
  for (const auto& record : records) {
    if (record.type == kFundsHistory) days.push_back(record.data);
  }
  ASSERT_EQ(2u, days.size());
  const auto member = [](const std::string& text, const std::string& name) {
    const std::size_t at = text.find("\"" + name + "\":") + name.size() + 3;
    return text.substr(at, text.find(',', at) - at);
  };
  EXPECT_NE("10000000.0", member(days[0], "balance"));
  EXPECT_EQ(member(days[0], "balance"), member(days[1], "pre_balance"));
  EXPECT_EQ(1, Node<future::Position>("BT|0|SHFE.cu2103")->latest->long_a.volume_his);
  EXPECT_EQ(0, Node<future::Position>("BT|0|SHFE.cu2103")->latest->long_a.volume_today);
}

TEST_F(ReplayTest, AChartOpenedDuringTheReplaySetsThePaceAtOnce) {
  Replay("2021-01-04", "09:00:00", "2021-01-04", "09:10:00");
  Chart("SHFE.cu2103", 60);
  const auto step = [&] {
    while (core->RunOnce(0) != 0) {
    }
    replay->UpdateDateTime();
    return replay->Now();
  };
  EXPECT_EQ(At("2021-01-04", "09:00:59") + kTickInterval, step());
  EXPECT_EQ(At("2021-01-04", "09:01:59") + kTickInterval, step());
  Chart("SHFE.cu2104", 0);  // ticks: every half second from now on
  EXPECT_EQ(At("2021-01-04", "09:02:00"), step());
  EXPECT_EQ(At("2021-01-04", "09:02:00") + kTickInterval, step());
  Sync(Quotes({"SHFE.cu2105"}));  // a quote alone moves nothing faster
  EXPECT_EQ(At("2021-01-04", "09:02:01"), step());
}

TEST_F(ReplayTest, AnOrderTradesOnlyOnQuotesAfterTheOneItSaw) {
  Replay("2021-01-04", "09:00:30", "2021-01-04", "11:00:00");
  Chart("SHFE.cu2103", 60);
  Sync(Quotes({"SHFE.cu2103"}));
  core->RunOnce(0);
  replay->UpdateDateTime();
  core->RunOnce(0);
  const auto seen = Node<md::Instrument>("SHFE.cu2103")->latest;
  // At the ask just seen: live it would trade at once.
  const auto order = Sync(Order("BT", "SHFE.cu2103", future::Direction::BUY, future::Offset::OPEN, 1, seen->ask_price1));
  const auto record = Node<future::Order>("BT|" + order->order_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(future::OrderStatus::ALIVE, record->latest->status);
  EXPECT_EQ(0u, core->GetAccountHisDb()->GetRecords(INT64_MIN, INT64_MAX).size());
  while (record->latest->status == future::OrderStatus::ALIVE && replay->GetStatus() == 2) {
    if (core->RunOnce(0) == 0) replay->UpdateDateTime();
    const auto quote = Node<md::Instrument>("SHFE.cu2103")->latest;
    if (record->latest->status == future::OrderStatus::ALIVE) continue;
    EXPECT_GT(quote->datetime, seen->datetime);
    EXPECT_LE(quote->ask_price1, seen->ask_price1);
  }
  const auto records = core->GetAccountHisDb()->GetRecords(INT64_MIN, INT64_MAX);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(kTradeHistory, records[0].type);
  EXPECT_NE(std::string::npos, records[0].data.find("\"direction\":\"kBuy\",\"offset\":\"kOpen\",\"volume\":1"));
}

TEST_F(ReplayTest, TheClockWaitsForCommandsHandedBeforeItMoves) {
  Replay("2021-01-04", "09:00:30", "2021-01-04", "11:00:00");
  Chart("SHFE.cu2103", 60);
  Sync(Quotes({"SHFE.cu2103"}));
  const std::int64_t handed_at = replay->Now();
  const double limit = Node<md::Instrument>("SHFE.cu2103")->latest->upper_limit;
  const auto order = Order("BT", "SHFE.cu2103", future::Direction::BUY, future::Offset::OPEN, 1, limit);
  core->SendRequest(order);
  replay->UpdateDateTime();
  EXPECT_EQ(handed_at, replay->Now());
  core->RunOnce(0);
  EXPECT_EQ(2, order->status);
  EXPECT_EQ(handed_at, Node<future::Order>("BT|" + order->order_id)->latest->insert_date_time);
  replay->UpdateDateTime();
  EXPECT_GT(replay->Now(), handed_at);
}

TEST_F(ReplayTest, AStepThatExecutesCommandsShowsNothingOfTheClocksMove) {
  // The clock moves from Monday's last bar to Tuesday's open, with a lot held.
  Replay("2021-01-04", "14:58:00", "2021-01-05", "10:00:00");
  Chart("SHFE.cu2103", 60);
  Sync(Quotes({"SHFE.cu2103"}));
  const double limit = Node<md::Instrument>("SHFE.cu2103")->latest->upper_limit;
  Sync(Order("BT", "SHFE.cu2103", future::Direction::BUY, future::Offset::OPEN, 1, limit));
  while (replay->Now() < At("2021-01-04", "14:59:59")) {
    if (core->RunOnce(0) == 0) replay->UpdateDateTime();
  }
  core->RunOnce(0);
  const std::int64_t seen_at = core->Now();
  const auto quote = Node<md::Instrument>("SHFE.cu2103")->latest;
  const auto position = Node<future::Position>("BT|0|SHFE.cu2103")->latest;
  ASSERT_EQ(1, position->long_a.volume_today);
  replay->UpdateDateTime();
  ASSERT_GT(replay->Now(), At("2021-01-04", "18:00:00"));
  const auto order = Sync(Order("BT", "SHFE.cu2103", future::Direction::BUY, future::Offset::OPEN, 1, limit));
  const auto refused = Sync(Order("BT", "SHFE.cu2103", future::Direction::BUY, future::Offset::OPEN, 1, 1.0));
  EXPECT_NE(0, refused->error_code);
  // Placed at the time the steps showed: the quote, the unsettled position
  // and the day stay as they were.
  EXPECT_EQ(seen_at, Node<future::Order>("BT|" + order->order_id)->latest->insert_date_time);
  EXPECT_EQ(quote, Node<md::Instrument>("SHFE.cu2103")->latest);
  EXPECT_EQ(position->long_a.volume_today, Node<future::Position>("BT|0|SHFE.cu2103")->latest->long_a.volume_today);
  EXPECT_EQ(position->long_a.float_profit, Node<future::Position>("BT|0|SHFE.cu2103")->latest->long_a.float_profit);
  // The next step moves the market and settles the day; the order meets the open.
  core->RunOnce(0);
  EXPECT_EQ(replay->Now(), core->Now());
  EXPECT_GT(Node<md::Instrument>("SHFE.cu2103")->latest->datetime, quote->datetime);
  EXPECT_EQ(1, Node<future::Position>("BT|0|SHFE.cu2103")->latest->long_a.volume_his);
  EXPECT_EQ(future::OrderStatus::FINISHED, Node<future::Order>("BT|" + order->order_id)->latest->status);
}

TEST_F(ReplayTest, EveryTradingDayIsVisitedAtEachOpenAndItsCloseAndSettled) {
  // Weekly bars alone would step a week at a time.
  Replay("2021-01-01", "20:00:00", "2021-01-08", "16:00:00");
  Chart("CFFEX.IF2103", 7 * 86'400);
  Chart("SHFE.cu2103", 7 * 86'400);
  const std::vector<std::int64_t> events = RunToEnd();
  std::vector<std::int64_t> expected;
  for (const char* day : {"2021-01-04", "2021-01-05", "2021-01-06", "2021-01-07", "2021-01-08"}) {
    const TradingDay trading_day = TradingDayOf(At(day, "12:00:00"));
    // The copper night session opens the day, index futures open at 09:30
    // on their own and close it at 15:00.
    expected.push_back(trading_day.start + 3 * 3'600 * kNanoPerSecond);
    expected.push_back(At(day, "09:30:00"));
    expected.push_back(At(day, "14:59:59") + kTickInterval);
  }
  expected.push_back(At("2021-01-08", "18:00:00"));
  EXPECT_EQ(expected, events);
  std::size_t snapshots = 0;
  for (const auto& record : core->GetAccountHisDb()->GetRecords(INT64_MIN, INT64_MAX)) {
    snapshots += record.type == kFundsHistory;
  }
  EXPECT_EQ(5u, snapshots);
}

TEST_F(ReplayTest, AnOrderPlacedAtTheCloseMeetsTheNextOpenNotAnUnmovedQuote) {
  // Bond futures trade to 15:15, index futures to 15:00: an index order placed
  // at 15:00 sees no new quote of its own that day.
  Replay("2021-01-04", "14:58:00", "2021-01-05", "10:00:00");
  Chart("CFFEX.IF2103", 60);
  Chart("CFFEX.T2103", 60);
  Sync(Quotes({"CFFEX.IF2103"}));
  while (replay->Now() < At("2021-01-04", "14:59:59")) {
    if (core->RunOnce(0) == 0) replay->UpdateDateTime();
  }
  core->RunOnce(0);
  const auto seen = Node<md::Instrument>("CFFEX.IF2103")->latest;
  const auto order = Sync(Order("BT", "CFFEX.IF2103", future::Direction::BUY, future::Offset::OPEN, 1,
                                seen->upper_limit));
  const auto record = Node<future::Order>("BT|" + order->order_id);
  while (record->latest->status == future::OrderStatus::ALIVE && replay->GetStatus() == 2) {
    if (core->RunOnce(0) == 0) replay->UpdateDateTime();
  }
  EXPECT_EQ(0, record->latest->volume_left) << record->latest->last_msg;
  // The next day's open, which both products share, not a bond bar after 15:00.
  EXPECT_EQ(At("2021-01-05", "09:30:00"), Node<md::Instrument>("CFFEX.IF2103")->latest->datetime);
  EXPECT_EQ(At("2021-01-05", "09:30:00"), replay->Now());
}

// The replay's clock does not move while a step waits, so a step with a
// time-out and nothing due sleeps as live does instead of returning at once:
// a wait for what never comes then costs no CPU. What is due never waits.
TEST_F(ReplayTest, AStepWithATimeOutSleepsOnlyWhileNothingIsDue) {
  Replay("2021-01-04", "09:00:00", "2021-01-04", "09:03:00");
  core->RunOnce(0);
  const std::int64_t clock = replay->Now();
  std::int64_t sleeps = core->sleeps();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, core->RunOnce(120));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  EXPECT_EQ(++sleeps, core->sleeps());
  EXPECT_EQ(clock, replay->Now());

  core->SendRequest(SimLogin("other"));
  EXPECT_NE(0, core->RunOnce(kForever));
  EXPECT_EQ(sleeps, core->sleeps());

  while (!replay->finishing()) {
    if (core->RunOnce(0) == 0) replay->UpdateDateTime();
  }
  sleeps = core->sleeps();
  core->RunOnce(kForever);
  EXPECT_EQ(sleeps, core->sleeps());
  EXPECT_EQ(3, replay->GetStatus());
}

}  // namespace
}  // namespace kplib::core::testing
