#include "extensions/backtest_report.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/account_his_db.h"
#include "core/clock.h"
#include "core/history_texts.h"
#include "core/trading_day.h"
#include "core/zv_api.h"
#include "kplib/commands.h"
#include "support/jotlog.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace DaRar2 {
namespace {

namespace py = pybind11;
using kplib::future::Direction;
using kplib::future::Offset;

constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr std::int64_t kJan4 = 18'631 * kDay - 8 * 3'600'000'000'000;  // 2021-01-04 00:00 UTC+8

// A live core whose store holds SHFE.cu2103 (volume multiple 5) and whose
// history the test writes; the report reads both.
class BacktestReportTest : public ::testing::Test {
 protected:
  // One interpreter for the test program, never finalised, allocating with
  // plain malloc so that the sanitizer build's leak checker sees through it;
  // what its start-up leaves unreachable is not ours.
  static void SetUpTestSuite() {
    if (Py_IsInitialized()) return;
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler start_up_is_not_ours;
#endif
    setenv("PYTHONMALLOC", "malloc", 1);
    py::initialize_interpreter();
    py::module_::import("io");
  }

  void SetUp() override {
    // A clock in the contract's own days, whatever the year the test runs in.
    kplib::MockDateTime(kJan4 + 10 * 3'600'000'000'000);
    api_ = kplib::ZvApi::Create({}, jotlog::Logger::Root());
    auto subscribe = std::make_shared<kplib::md::SubscribeObjectInfo>();
    subscribe->symbols = {"SHFE.cu2103"};
    kplib::SyncRequest(api_, subscribe);
    api_->RunOnce(0);
  }
  void TearDown() override { api_->Close(); }

  void AddTrade(const std::string& user, Direction direction, Offset offset, int volume, double price,
                std::int64_t time, const std::string& instrument = "cu2103") {
    kplib::future::Trade t;
    t.user_id = user;
    t.exchange_id = "SHFE";
    t.instrument_id = instrument;
    t.direction = direction;
    t.offset = offset;
    t.volume = volume;
    t.price = price;
    t.trade_date_time = time;
    t.commission = 3.5;
    api_->GetAccountHisDb()->Add({time, kplib::core::kTradeHistory, kplib::core::TradeHistoryText(t)});
  }

  // `transfer`: moved into the account that day (negative: out of it).
  void AddDay(const std::string& user, int day, double pre_balance, double balance, double transfer = 0) {
    kplib::future::Account a;
    a.user_id = user;
    a.pre_balance = pre_balance;
    (transfer >= 0 ? a.deposit : a.withdraw) = std::fabs(transfer);
    a.balance = a.available = balance;
    // Just before the close of the day-th trading day from 4 January 2021.
    const std::int64_t first = kplib::core::TradingDayNumber(18'631);  // 2021-01-04
    const std::int64_t time = kplib::core::TradingDayAt(kplib::core::DateOfTradingDayNumber(first + day)).end - 1;
    api_->GetAccountHisDb()->Add(
        {time, kplib::core::kFundsHistory, kplib::core::FundsHistoryText(time, {{user, a}})});
  }

  // The report's figures and what it printed, line by line.
  std::shared_ptr<ProfitReport> Run(const std::string& user, double init_balance, std::vector<std::string>* lines) {
    py::object io = py::module_::import("io").attr("StringIO")();
    py::object sys = py::module_::import("sys");
    py::object saved = sys.attr("stdout");
    sys.attr("stdout") = io;
    std::shared_ptr<ProfitReport> report;
    try {
      report = BacktestReport(api_, lines == nullptr, user, init_balance).GetReport();
    } catch (...) {
      sys.attr("stdout") = saved;
      throw;
    }
    sys.attr("stdout") = saved;
    if (lines) {
      for (py::handle line : io.attr("getvalue")().attr("splitlines")()) lines->push_back(line.cast<std::string>());
    }
    return report;
  }

  std::shared_ptr<kplib::ZvApi> api_;
};

TEST_F(BacktestReportTest, MatchesClosesLotByLotFirstInFirstOut) {
  AddTrade("A", Direction::BUY, Offset::OPEN, 2, 4000, kJan4 + 1);
  AddTrade("A", Direction::BUY, Offset::OPEN, 4, 4010, kJan4 + 2);
  AddTrade("A", Direction::SELL, Offset::CLOSE, 5, 4020, kJan4 + 3);       // 20*2*5 + 10*3*5
  AddTrade("A", Direction::SELL, Offset::CLOSETODAY, 1, 4000, kJan4 + 4);  // the lot left: -10*1*5
  // Never matched: a BUY close against BUY openings, another symbol, another account.
  AddTrade("A", Direction::BUY, Offset::CLOSE, 1, 3000, kJan4 + 5);
  AddTrade("A", Direction::SELL, Offset::CLOSE, 1, 9000, kJan4 + 6, "cu2104");
  AddTrade("B", Direction::BUY, Offset::OPEN, 1, 1000, kJan4 + 7);
  AddTrade("B", Direction::SELL, Offset::CLOSE, 1, 9000, kJan4 + 8);
  AddDay("A", 0, 1e7, 1e7);

  std::vector<std::string> lines;
  const auto r = Run("A", 1e7, &lines);
  EXPECT_EQ(350, r->profit_value);
  EXPECT_EQ(5, r->profit_volumes);
  EXPECT_EQ(-50, r->loss_value);
  EXPECT_EQ(1, r->loss_volumes);
  EXPECT_DOUBLE_EQ(5.0 / 6, r->winning_rate);
  EXPECT_DOUBLE_EQ(1.4, r->profit_loss_ratio);
  ASSERT_EQ(10u, lines.size());  // header, A's six trades, header, one day, summary
  EXPECT_EQ(" INFO - 模拟交易成交记录", lines[0]);
  EXPECT_EQ(" INFO - 时间: 2021-01-04 00:00:00.000000, 合约: SHFE.cu2103, 开平:OPEN, 方向:BUY, 手数:2, "
            "价格:4000, 手续费:3.5",
            lines[1]);
  EXPECT_EQ(" INFO - 模拟交易账户资金", lines[7]);
  EXPECT_EQ(" INFO - 日期: 2021-01-04, 账户权益: 10000000.000000, 可用资金:10000000.000000, 浮动盈亏:0.000000, "
            "持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:0.000000, 手续费:0.000000, 风险度:0.000000",
            lines[8]);
  EXPECT_EQ("胜率:83.3333%, 盈亏额比例:1.4, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0", lines[9]);
}

TEST_F(BacktestReportTest, ASecondAskGivesTheSameFiguresWithoutPrintingAgain) {
  AddTrade("A", Direction::BUY, Offset::OPEN, 1, 4000, kJan4 + 1);
  AddTrade("A", Direction::SELL, Offset::CLOSE, 1, 4020, kJan4 + 2);
  AddDay("A", 0, 1e7, 1e7 + 100);
  BacktestReport report(api_, true, "A", 1e7);
  const auto first = report.GetReport();
  const double profit = first->profit_value;
  const double ror = first->ror;
  const auto second = report.GetReport();
  EXPECT_EQ(first, second);
  EXPECT_EQ(profit, second->profit_value);
  EXPECT_EQ(ror, second->ror);
  EXPECT_EQ(1, second->profit_volumes);
}

TEST_F(BacktestReportTest, ACloseAtTheOpenPriceWinsAndOnlyWinsGiveNoRatio) {
  AddTrade("A", Direction::SELL, Offset::OPEN, 3, 4000, kJan4 + 1);
  AddTrade("A", Direction::BUY, Offset::CLOSE, 3, 4000, kJan4 + 2);
  AddDay("A", 0, 1e7, 1e7);
  const auto r = Run("A", 1e7, nullptr);
  EXPECT_EQ(3, r->profit_volumes);
  EXPECT_EQ(0, r->profit_value);
  EXPECT_EQ(1, r->winning_rate);
  EXPECT_EQ(0, r->profit_loss_ratio);
}

// Three days without trades. The figures are the worked example's, except the
// annual return: its power is 250 / 3 in floating point (78.2439%), where an
// integer power of 83 would give 77.8323%.
TEST_F(BacktestReportTest, ThreeDaysGiveReturnsDrawdownAnnualYieldAndSharpe) {
  AddDay("A", 0, 10'000'000, 10'100'000);
  AddDay("A", 1, 10'100'000, 10'049'500);
  AddDay("A", 2, 10'049'500, 10'069'599);
  std::vector<std::string> lines;
  const auto r = Run("A", 10'000'000, &lines);
  EXPECT_NEAR(0.0069599, r->ror, 1e-12);
  EXPECT_NEAR(0.005, r->max_drawdown, 1e-12);
  EXPECT_NEAR(std::pow(1.0069599, 250.0 / 3) - 1, r->annual_yield, 1e-12);
  EXPECT_NEAR(4.7048, r->sharpe_ratio, 1e-4);
  EXPECT_EQ("胜率:0%, 盈亏额比例:0, 收益率:0.69599%, 年化收益率:78.2439%, 最大回撤:0.5%, 年化夏普率:4.7048",
            lines.back());
}

// Held options: the broker's pre_balance leaves their market value out, so
// each day starts from the balance of the day before (after that day's
// transfers), never from the record's pre_balance.
TEST_F(BacktestReportTest, EachDayStartsFromTheBalanceOfTheDayBefore) {
  AddDay("A", 0, 1e7, 1e6, 1e6 - 1e7);         // the start's move to 1,000,000
  AddDay("A", 1, 1e6 - 60'000, 990'000);         // 60,000 of options held
  AddDay("A", 2, 990'000 - 55'000, 1'089'000, 100'000);  // 100,000 paid in
  AddDay("A", 3, 1'089'000 - 70'000, 1'078'110, -10'000);
  const auto r = Run("A", 1e6, nullptr);
  const std::vector<double> returns = {0, 990'000 / 1e6 - 1, 1'089'000 / 1'090'000.0 - 1, 1'078'110 / 1'079'000.0 - 1};
  double mean = 0;
  for (const double x : returns) mean += x / 4;
  double squares = 0;
  for (const double x : returns) squares += (x - mean) * (x - mean);
  EXPECT_NEAR((mean - 0.0001) * std::sqrt(250.0) / std::sqrt(squares / 3), r->sharpe_ratio, 1e-9);
  EXPECT_NEAR(1'078'110 / 1e6 - 1, r->ror, 1e-12);
  EXPECT_NEAR(0.01, r->max_drawdown, 1e-12);
}

// The simulator starts every account at 10,000,000 and moves the difference
// to the chosen starting balance on the first day: that move is no return.
TEST_F(BacktestReportTest, TransfersAreLeftOutOfTheDailyReturns) {
  // An account that starts with nothing has no base to measure from: its
  // figures are 0, never nan.
  for (const double init_balance : {0.0, 1e6, 1e7, 2e7}) {
    AddDay("A", 0, 1e7, init_balance, init_balance - 1e7);
    AddDay("A", 1, init_balance, init_balance);
    AddDay("A", 2, init_balance, init_balance);
    std::vector<std::string> lines;
    const auto r = Run("A", init_balance, &lines);
    EXPECT_EQ(0, r->sharpe_ratio) << init_balance;
    EXPECT_EQ("胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0", lines.back())
        << init_balance;
    api_->Close();
    SetUp();
  }

  // A day that made money and got a deposit: only the money made is its return.
  AddDay("A", 0, 1e7, 1e7 + 1e6 + 1e4, 1e6);
  AddDay("A", 1, 1e7 + 1e6 + 1e4, 1e7 + 1e6 + 1e4 - 2e6, -2e6);
  AddDay("A", 2, 9.01e6, 9.01e6);
  const auto r = Run("A", 1e7, nullptr);
  const double first = 1e4 / 1.1e7;
  const double mean = first / 3;
  const double sd = std::sqrt((std::pow(first - mean, 2) + 2 * mean * mean) / 2);
  EXPECT_NEAR((mean - 0.0001) * std::sqrt(250.0) / sd, r->sharpe_ratio, 1e-9);
}

TEST_F(BacktestReportTest, DayCountsShapeTheAnnualFigures) {
  // One day: no Sharpe ratio, a power of 250.
  AddDay("A", 0, 1e7, 1.001e7);
  auto r = Run("A", 1e7, nullptr);
  EXPECT_EQ(0, r->sharpe_ratio);
  EXPECT_NEAR(std::pow(1.001, 250) - 1, r->annual_yield, 1e-9);

  // 300 days: a real annual return, not 0.
  for (int day = 1; day < 300; ++day) AddDay("A", day, 1e7, 1e7 + day);
  r = Run("A", 1e7, nullptr);
  EXPECT_NEAR(std::pow((1e7 + 299) / 1e7, 250.0 / 300) - 1, r->annual_yield, 1e-12);
  EXPECT_NE(0, r->annual_yield);
}

TEST_F(BacktestReportTest, TheDrawdownPeakStartsAtTheFirstSnapshot) {
  AddDay("A", 0, 1e7, 0.99e7);
  AddDay("A", 1, 0.99e7, 0.995e7);
  EXPECT_EQ(0, Run("A", 1e7, nullptr)->max_drawdown);
}

TEST_F(BacktestReportTest, WithoutSnapshotsTheReportSaysThereIsNoData) {
  AddDay("B", 0, 1e7, 1.1e7);  // another account's funds only: A has its day, with zeros
  std::vector<std::string> lines;
  auto r = Run("A", 1e7, &lines);
  EXPECT_EQ(-1, r->ror);

  api_->Close();
  api_ = kplib::ZvApi::Create({}, jotlog::Logger::Root());
  lines.clear();
  r = Run("A", 1e7, &lines);
  EXPECT_EQ(0, r->ror);
  EXPECT_EQ(0, r->annual_yield);
  EXPECT_EQ(0, r->max_drawdown);
  EXPECT_TRUE(r->generated);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("胜率:0%, 盈亏额比例:0, 无账户资金数据, 不能计算收益率、年化收益率、最大回撤和年化夏普率", lines[2]);
}

}  // namespace
}  // namespace DaRar2
