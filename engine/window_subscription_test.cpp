/*
 * Tests the argument checks and chart commands alone, then the subscriptions against two cores.
 * The offline LocalCore, on a mocked clock, delivers real series and counts its sleeps, which
 * shows whether a fill had to wait. SilentCore finishes a command as it is sent but never brings
 * data, so the limit and the time-out given to its steps can be observed.
 */
#include "engine/window_subscription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/local_core.h"
#include "core/scripting.h"
#include "engine/engine_test_support.h"
#include "support/log.h"

namespace DaRar2::testing {
namespace {

constexpr const char* kCopper = "SHFE.cu2201";

// Returns a fixed text when nothing is thrown, so that a missing exception fails the comparison
// and shows up readably in the output.
template <class F>
std::string MessageOf(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(WindowArgumentsTest, LengthsAndDurationsAreCheckedInThatOrder) {
  EXPECT_EQ("Tick 数据序列长度 0 错误, 请检查序列长度是否填写正确.", MessageOf([] { CheckTickLength(0); }));
  EXPECT_EQ("Tick 数据序列长度 -3 错误, 请检查序列长度是否填写正确.", MessageOf([] { CheckTickLength(-3); }));
  EXPECT_NO_THROW(CheckTickLength(1));
  EXPECT_THROW(CheckTickLength(0), std::invalid_argument);

  const std::string length = "K 线数据序列长度错误, 请检查参数是否填写正确.";
  struct Case {
    std::int32_t duration;
    std::int32_t length;
    std::string message;  // empty: accepted
  };
  // The first case has both arguments wrong and expects the length message, which fixes the order
  // of the checks. 86400 is the last duration free of the whole-day rule; 86401 and 90000 lie
  // above it without being whole days.
  const Case cases[] = {
      {0, 0, length},
      {60, -1, length},
      {0, 10, "K 线数据周期 0 错误, 请检查参数是否填写正确."},
      {-60, 10, "K 线数据周期 -60 错误, 请检查参数是否填写正确."},
      {86401, 10, "K 线数据周期 86401 错误, 请检查参数是否填写正确."},
      {90000, 10, "K 线数据周期 90000 错误, 请检查参数是否填写正确."},
      {1, 1, ""},
      {7, 10, ""},
      {86400, 10, ""},
      {2 * 86400, 10, ""},
  };
  for (const Case& c : cases) {
    if (c.message.empty()) {
      EXPECT_NO_THROW(CheckKlineArguments(c.duration, c.length)) << c.duration << " " << c.length;
    } else {
      EXPECT_EQ(c.message, MessageOf([&] { CheckKlineArguments(c.duration, c.length); }));
      EXPECT_THROW(CheckKlineArguments(c.duration, c.length), std::invalid_argument);
    }
  }
}

TEST(WindowArgumentsTest, ChartCommandsNameTheWindow) {
  const auto tick = TickChart(kCopper, 200, "16807");
  // TickChart sets neither type nor timeout, so these two lines pin the command's own defaults.
  EXPECT_EQ(20004, tick->type);
  EXPECT_EQ(10000, tick->timeout);
  EXPECT_EQ("darar2_sub_tick_SHFE_cu220116807", tick->chart_id);
  EXPECT_EQ(std::vector<std::string>{kCopper}, tick->symbols);
  EXPECT_EQ(0, tick->duration);
  EXPECT_EQ(200, tick->view_width);

  EXPECT_EQ("SHFE.cu220160", KlineWindowKey(kCopper, 60));
  // Three numbers run together without a separator: contract 2201, duration 60 and the request id.
  // The dot of the symbol has become an underscore.
  EXPECT_EQ("darar2_sub_kline_SHFE_cu220160282475249", KlineChart(kCopper, 60, 5, "282475249")->chart_id);
  const auto bars = KlineChart("DCE.m2205", 300, 5, "7");
  EXPECT_EQ("darar2_sub_kline_DCE_m22053007", bars->chart_id);
  EXPECT_EQ(300'000'000'000, bars->duration);
  EXPECT_EQ(5, bars->view_width);
  EXPECT_EQ(std::vector<std::string>{"DCE.m2205"}, bars->symbols);
  // Twenty days are 1'728'000 seconds, and the nanoseconds need far more than 32 bits; the product
  // must be made in 64.
  EXPECT_EQ(20 * 86'400'000'000'000LL, KlineChart(kCopper, 20 * 86400, 5, "7")->duration);
}

TEST(WindowArgumentsTest, ABufferLargerThanTheAvailableMemoryFailsWithTheLengthMessage) {
  StartInterpreter();
  // The largest windows need over 170 GB, more than the machine has
  // available: refused before any memory is touched, whatever the machine's
  // overcommit policy and under the sanitizers too.
  const std::string tick = MessageOf([] { NewTickWindow(INT32_MAX); });
  const std::string kline = MessageOf([] { NewKlineWindow(60, INT32_MAX); });
  EXPECT_EQ("Tick 数据序列长度 2147483647 错误, 请检查序列长度是否填写正确.", tick);
  EXPECT_EQ("K 线数据序列长度错误, 请检查参数是否填写正确.", kline);
  // An ordinary length still gets its window, so the refusals above come from the size asked for.
  EXPECT_EQ(1000, NewTickWindow(1000)->data_length);
}

// The first fill against the offline core on a mocked clock.
class WindowSubscriptionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartInterpreter(); }

  // The log is captured and the clock mocked before the core is made, so that neither its first
  // messages nor its first look at the time escapes the test.
  void SetUp() override {
    jotlog::SetOutput(&log_);
    kplib::MockDateTime(kplib::StringToEpochNano("2021-12-15", "10:00:00", 8, 0));
    core_ = kplib::core::LocalCore::Create(kplib::ZvApiOptions{}, logger);
  }

  // The core goes first, while its log still has a place to go. Scripts outlive a test unless
  // cleared, and the output must leave log_, which is destroyed with the fixture.
  void TearDown() override {
    core_.reset();
    kplib::script::ClearCommandScripts();
    jotlog::SetOutput(&std::cerr);
  }

  // Steps the core until the series has a tick or bar newer than `id`.
  void StepPast(const kplib::SeriesEntry& series, std::int32_t id) {
    while (series.info->Latest()->last_id <= id) core_->RunOnce(1000);
  }

  // Compares the window with the series tree itself, so the window must have been refreshed since
  // the last step. It demands a tick for every row: a series shorter than the window fails at its
  // first missing id.
  static void ExpectRowsOfSeries(const TickWrapper& window) {
    ASSERT_TRUE(window.series);
    for (std::int32_t r = 0; r < window.data_length; ++r) {
      const std::int32_t id = window.last_id - window.data_length + 1 + r;
      const double* row = window.data.get() + static_cast<std::ptrdiff_t>(r) * TickWrapper::kColumns;
      const auto leaf = window.series->ticks->Find(id);
      ASSERT_TRUE(leaf && leaf->Latest()) << id;
      const kplib::md::TickData& tick = *leaf->Latest();
      EXPECT_EQ(id, row[0]);
      EXPECT_EQ(static_cast<double>(tick.datetime), row[1]);
      EXPECT_EQ(tick.trading_day, row[2]);
      EXPECT_EQ(tick.last_price, row[3]);
      // The columns checked are the two ends of the price ladder and its neighbours: an entry lost
      // or added between them would shift bid_price5 away from column 25.
      EXPECT_EQ(tick.ask_price1, row[7]);
      EXPECT_EQ(tick.ask_volume1, row[8]);
      EXPECT_EQ(tick.bid_price5, row[25]);
      EXPECT_EQ(tick.bid_volume5, row[26]);
      EXPECT_EQ(static_cast<double>(tick.volume), row[27]);
      EXPECT_EQ(tick.amount, row[28]);
      EXPECT_EQ(static_cast<double>(tick.open_interest), row[29]);
    }
  }

  // The last bar may still change while its id stays the same, so a window not refreshed after the
  // latest step can differ here even when last_id agrees.
  static void ExpectRowsOfSeries(const KlineWrapper& window) {
    ASSERT_TRUE(window.series);
    for (std::int32_t r = 0; r < window.data_length; ++r) {
      const std::int32_t id = window.last_id - window.data_length + 1 + r;
      const double* row = window.data.get() + static_cast<std::ptrdiff_t>(r) * KlineWrapper::kColumns;
      const auto leaf = window.series->bars->Find(id);
      ASSERT_TRUE(leaf && leaf->Latest()) << id;
      const kplib::md::KlineData& bar = *leaf->Latest();
      EXPECT_EQ(id, row[0]);
      EXPECT_EQ(static_cast<double>(bar.datetime), row[1]);
      EXPECT_EQ(bar.open, row[2]);
      EXPECT_EQ(bar.close, row[5]);
      EXPECT_EQ(static_cast<double>(bar.volume), row[6]);
      EXPECT_EQ(bar.close_oi, row[8]);
      // The last column repeats the window's duration in seconds, while the series is keyed by
      // nanoseconds.
      EXPECT_EQ(window.duration, row[9]);
    }
  }

  std::ostringstream log_;
  std::shared_ptr<kplib::core::LocalCore> core_;
};

TEST_F(WindowSubscriptionTest, ATickWindowIsFilledFromItsSeriesAndSlidesWithIt) {
  TickWrapper window(50);
  SubscribeTickWindow(window, kCopper, "16807", FillContext{core_});
  EXPECT_EQ(core_->GetSeriesDb()->tick_series.Find(kCopper), window.series);
  EXPECT_EQ(window.series->info->Latest()->last_id, window.last_id);
  // Fifty rows need ids 0 to 49 at least; with fewer, the leading rows would be zeros and the row
  // check would fail.
  EXPECT_GE(window.last_id, 49);
  ExpectRowsOfSeries(window);

  const std::int32_t before = window.last_id;
  // Stepping the core changes the series and not the window, which follows at the call of Slide.
  StepPast(*window.series, before);
  window.Slide();
  EXPECT_GT(window.last_id, before);
  ExpectRowsOfSeries(window);
}

TEST_F(WindowSubscriptionTest, KlineWindowsOfTwoDurationsAreFilledFromTheirOwnSeries) {
  KlineWrapper minutes(60, 30);
  KlineWrapper five_minutes(300, 20);
  SubscribeKlineWindow(minutes, kCopper, "1", FillContext{core_});
  SubscribeKlineWindow(five_minutes, kCopper, "2", FillContext{core_});
  const auto by_duration = core_->GetSeriesDb()->kline_series.Find(kCopper);
  ASSERT_TRUE(by_duration);
  // Both windows share one symbol, so the duration alone tells their series apart.
  EXPECT_EQ(by_duration->Find(60'000'000'000), minutes.series);
  EXPECT_EQ(by_duration->Find(300'000'000'000), five_minutes.series);
  EXPECT_TRUE(minutes.updated);
  EXPECT_NE(-1, minutes.last_id);
  // The second fill stepped the core on; refresh both as wait_update does.
  minutes.RunOnce();
  five_minutes.RunOnce();
  ExpectRowsOfSeries(minutes);
  ExpectRowsOfSeries(five_minutes);
  // Rows 0 and 1 start one minute apart. Doubles of this size lie 256 apart, but a whole second in
  // nanoseconds is a multiple of 512, so such stamps and their difference are exact.
  EXPECT_EQ(60'000'000'000, minutes.data[KlineWrapper::kColumns + 1] - minutes.data[1]);
}

// The core answers a subscription with its history in the step that took it,
// so a first fill never waits for the market's next tick.
TEST_F(WindowSubscriptionTest, AFirstFillDoesNotWaitForTheNextTick) {
  TickWrapper ticks(200);
  KlineWrapper bars(60, 200);
  SubscribeTickWindow(ticks, kCopper, "1", FillContext{core_});
  SubscribeKlineWindow(bars, kCopper, "2", FillContext{core_});
  // No sleep in either fill: the lookup made before the first step of the wait found the data
  // already there.
  EXPECT_EQ(0, core_->sleeps());
  // This also holds after the second fill, so subscribing the bars did not step the core on to a
  // new tick.
  EXPECT_EQ(ticks.series->info->Latest()->last_id, ticks.last_id);
  EXPECT_EQ(bars.series->info->Latest()->last_id, bars.last_id);
  ExpectRowsOfSeries(ticks);
  ExpectRowsOfSeries(bars);
}

TEST_F(WindowSubscriptionTest, ARefusedSubscriptionIsLoggedAndLeavesTheWindowEmptyWithoutWaiting) {
  // Tick and K-line charts are the same kind of command, so one script refuses both, after one
  // step and with a non-zero error code.
  kplib::script::ScriptCommand(kplib::md::SubscribeChartLatest::kCode, {.steps = 1, .error_code = 9, .error_msg = "no"});
  TickWrapper ticks(10);
  KlineWrapper bars(60, 10);
  SubscribeTickWindow(ticks, kCopper, "1", FillContext{core_});
  SubscribeKlineWindow(bars, kCopper, "2", FillContext{core_});
  EXPECT_EQ(0, core_->sleeps());
  EXPECT_EQ(-1, ticks.last_id);
  // The refusal returns before the series is looked up, so the pointer is still null.
  EXPECT_FALSE(ticks.series);
  EXPECT_EQ(-1, bars.last_id);
  EXPECT_FALSE(bars.series);
  EXPECT_NE(std::string::npos, log_.str().find(R"({"level":"info","msg":"req_subscribe_tick failed","time":)"))
      << log_.str();
  EXPECT_NE(std::string::npos, log_.str().find(R"({"level":"info","msg":"req_subscribe_kline failed","time":)"));
}

// In backtest mode a step of a replay that is not ready this round is
// repeated without looking at the series.
TEST_F(WindowSubscriptionTest, StepsOfAReplayThatIsNotReadyDoNotLookAtTheSeries) {
  // The question is put once before the first step and once after each step. The answers are true,
  // true, false, so two steps pass unread and the third answer lets the lookup fill the window,
  // which ends the wait.
  int asked = 0;
  FillContext context{core_, 0, [&asked] { return ++asked <= 2; }};
  TickWrapper window(10);
  SubscribeTickWindow(window, kCopper, "1", context);
  EXPECT_EQ(3, asked);
  EXPECT_NE(-1, window.last_id);
}

// A core that never delivers data and notes the time-out of every step.
class SilentCore final : public kplib::ZvApi {
 public:
  // Sleeps for at most 20 ms whatever it is given, so a limit of 80 ms is spent over several steps
  // and a huge time-out does not hang the test. A time-out of 0 returns at once.
  int RunOnce(std::int64_t timeout_ms) override {
    timeouts.push_back(timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<std::int64_t>(timeout_ms, 0, 20)));
    return 0;
  }
  // Finished on sending, so SendChart makes no step and the noted time-outs all belong to the wait
  // for the first data.
  void SendRequest(std::shared_ptr<kplib::UserCommand> command) override { command->status = 2; }
  void AsyncRequest(std::shared_ptr<kplib::UserCommand> command, Completion) override { command->status = 2; }
  // Hands out the database that a test can fill beforehand; empty, it makes the lookup find no
  // series.
  std::shared_ptr<kplib::SeriesDb> GetSeriesDb() override { return series; }
  std::shared_ptr<kplib::NodeDb> GetNodeDb() override { return nullptr; }
  void Close() override {}
  kplib::TradeUnitDb* GetTradeUnitDb() override { return nullptr; }
  kplib::AccountHisDb* GetAccountHisDb() override { return nullptr; }

  std::vector<std::int64_t> timeouts;
  std::shared_ptr<kplib::SeriesDb> series = std::make_shared<kplib::SeriesDb>();
};

class FirstFillLimitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartInterpreter(); }

  // The empty function means live mode, where the series is looked up after every step.
  FillContext Context(std::int64_t run_timeout) { return FillContext{core_, run_timeout, {}, kLimit}; }

  // Every step got at most what was left of the limit, rounded up to whole
  // milliseconds: the first nearly all of it, the later ones less and less.
  void ExpectStepsWithinTheLimit() const {
    // At least two steps are needed for the comparison of one step with the one before it.
    ASSERT_GE(core_->timeouts.size(), 2U);
    // More than 60 of the 80 ms: the margin allows for the time that passes between the start of
    // the wait and its first step.
    EXPECT_GT(core_->timeouts.front(), kLimit.count() * 3 / 4);
    for (std::size_t i = 0; i < core_->timeouts.size(); ++i) {
      EXPECT_LE(core_->timeouts[i], kLimit.count()) << i;
      if (i > 0) {
        // Equal values are allowed, since two steps close together can round up to the same
        // millisecond.
        EXPECT_LE(core_->timeouts[i], core_->timeouts[i - 1]) << i;
      }
    }
  }

  // Below the longest step of a wait on the Python thread, which would cut
  // the first step instead.
  static constexpr std::chrono::milliseconds kLimit{80};
  std::shared_ptr<SilentCore> core_ = std::make_shared<SilentCore>();
};

TEST_F(FirstFillLimitTest, ATickWindowWithoutDataTimesOutAndKeepsTheSeriesItFound) {
  auto entry = std::make_shared<kplib::SeriesEntry>();
  // The entry has information but no tick, its newest id being -1. The lookup therefore succeeds
  // while Slide finds nothing above last_id, and the wait goes on.
  SetLastId(*entry, -1);
  core_->series->tick_series.Set(kCopper, entry);
  TickWrapper window(10);
  EXPECT_EQ("获取 SHFE.cu2201 的 Tick 超时, 请检查客户端及网络是否正常.",
            MessageOf([&] { SubscribeTickWindow(window, kCopper, "1", Context(INT64_MAX)); }));
  ExpectStepsWithinTheLimit();
  // The exception does not undo the lookup: the window keeps the entry, and the ticks added below
  // reach it through that shared pointer.
  EXPECT_EQ(entry, window.series);
  EXPECT_EQ(-1, window.last_id);

  // A later wait_update fills it.
  AddTicks(*entry, 0, 3);
  window.Slide();
  EXPECT_EQ(3, window.last_id);
}

TEST_F(FirstFillLimitTest, AKlineWindowWithoutDataTimesOut) {
  KlineWrapper window(60, 10);
  EXPECT_EQ("获取 SHFE.cu2201 (60) 的K线超时，请检查客户端及网络是否正常.",
            MessageOf([&] { SubscribeKlineWindow(window, kCopper, "1", Context(INT64_MAX)); }));
  ExpectStepsWithinTheLimit();
  // The database has no K-line series for the symbol, so the assignment is never reached.
  EXPECT_FALSE(window.series);
}

TEST_F(FirstFillLimitTest, AShorterEngineTimeOutIsKept) {
  KlineWrapper window(60, 10);
  // With an engine time-out of 0, the smaller value wins in every step. The core returns at once,
  // and the wait runs through many empty steps until the clock passes the limit.
  EXPECT_THROW(SubscribeKlineWindow(window, kCopper, "1", Context(0)), std::runtime_error);
  ASSERT_FALSE(core_->timeouts.empty());
  for (const std::int64_t timeout : core_->timeouts) EXPECT_EQ(0, timeout);
}

}  // namespace
}  // namespace DaRar2::testing
