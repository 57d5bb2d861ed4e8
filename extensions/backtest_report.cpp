#include "extensions/backtest_report.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/account_his_db.h"
#include "core/clock.h"
#include "extensions/profit_report_parser.h"
#include "kplib/md_records.h"
#include "kplib/node_db.h"
#include "kplib/symbol.h"
#include "support/common.h"
#include "support/field_mapping.h"
#include "support/python_print.h"

namespace DaRar2 {
namespace {

constexpr std::int32_t kTradeRecord = 3;
constexpr std::int32_t kFundsRecord = 8;
constexpr int kPerTradingDay = 2;
constexpr double kTradingDaysPerYear = 250;
constexpr double kSqrtTradingDays = 15.811388300841896;  // sqrt(250)
constexpr double kDailyRiskFree = 0.0001;

// As %g: six significant digits, the shorter notation, no trailing zeros.
std::string General(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string SymbolOf(const kplib::future::Trade& trade) {
  return kplib::JoinSymbol(trade.exchange_id, trade.instrument_id);
}

// Every record of the replay: the window holds all of them (BoundBeyondReport).
std::vector<kplib::future::AccountHisRecord> AllRecords(const kplib::AccountHisDb& db) {
  const ReportSpan span = ReportedSpan();
  return db.GetRecords(span.from, span.until);
}

}  // namespace

ReportSpan ReportedSpan() {
  return {kplib::StringToEpochNano("1970/01/01", nullptr, 8, 0), kplib::StringToEpochNano("2099/12/31", nullptr, 8, 0)};
}

const char* BoundBeyondReport(const kplib::md::BackTestService& replay) {
  const ReportSpan span = ReportedSpan();
  if (replay.start() < span.from || replay.start() > span.until) return "start_dt";
  // A day's funds are recorded just before its close.
  return replay.LastClose() - 1 > span.until ? "end_dt" : nullptr;
}

void ProfitReport::GeneratorReport(std::vector<double> daily_returns) {
  const double closed = profit_volumes + loss_volumes;
  winning_rate = closed == 0 ? 0 : profit_volumes / closed;
  const double average_profit = profit_volumes == 0 ? 0 : profit_value / profit_volumes;
  const double average_loss = loss_volumes == 0 ? 0 : loss_value / loss_volumes;
  profit_loss_ratio = average_loss == 0 ? 0 : std::fabs(average_profit / average_loss);
  // Without any funds snapshot there is no balance to measure: the figures
  // stay 0 and the summary says so, instead of a return of -100%.
  // An initial balance of 0 is no base either: its returns stay 0, as the
  // ratios of a backtest without trades do.
  ror = snapshots == 0 || init_balance == 0 ? 0 : balance / init_balance - 1;
  const std::size_t n = daily_returns.size();
  annual_yield = 0;
  sharpe_ratio = 0;
  if (n > 0) {
    // A real power: with integer division any backtest of 251 days or more
    // would have an annual return of exactly 0.
    if (init_balance != 0) {
      annual_yield = std::pow(balance / init_balance, kTradingDaysPerYear / static_cast<double>(n)) - 1;
    }
    double sum = 0;
    for (const double r : daily_returns) sum += r;
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (const double r : daily_returns) squares += (r - mean) * (r - mean);
    if (n > 1) {
      const double sd = std::sqrt(squares / static_cast<double>(n - 1));
      sharpe_ratio = sd == 0 ? 0 : (mean - kDailyRiskFree) * kSqrtTradingDays / sd;
    }
  }
  generated = true;
}

std::string ProfitReport::ToString() const {
  const std::string trades = "胜率:" + General(100 * winning_rate) + "%, 盈亏额比例:" + General(profit_loss_ratio);
  if (snapshots == 0) return trades + ", 无账户资金数据, 不能计算收益率、年化收益率、最大回撤和年化夏普率";
  return trades + ", 收益率:" + General(100 * ror) + "%, 年化收益率:" + General(100 * annual_yield) +
         "%, 最大回撤:" + General(100 * max_drawdown) + "%, 年化夏普率:" + General(sharpe_ratio);
}

BacktestReport::BacktestReport(std::shared_ptr<kplib::ZvApi> api, bool disable_print, std::string account_key,
                               double init_balance)
    : api_(std::move(api)),
      account_key_(std::move(account_key)),
      disable_print_(disable_print),
      his_db_(api_->GetAccountHisDb()),
      report_(std::make_shared<ProfitReport>()) {
  report_->init_balance = init_balance;
}

std::shared_ptr<ProfitReport> BacktestReport::GetReport() {
  // A second call would count every trade and day again.
  if (reported_) return report_;
  reported_ = true;
  std::vector<kplib::future::AccountHisRecord> records = AllRecords(*his_db_);
  GetTradesRecord(records);
  GetAccountRecords(std::move(records));
  CulProfitLoss();
  report_->GeneratorReport(daily_returns_);
  Print(report_->ToString());
  return report_;
}

void BacktestReport::Print(const std::string& line) {
  if (disable_print_) return;
  if (PrintOrLog(line, "回测报告无法打印, 已丢弃") == PrintOutcome::kInterrupted) interrupted_ = true;
}

void BacktestReport::GetTradesRecord(std::vector<kplib::future::AccountHisRecord> records) {
  Print(" INFO - 模拟交易成交记录");
  const auto groups = his_db_->Slot1(std::move(records), kPerTradingDay,
                                     [](const auto&, const auto& record) { return record.type == kTradeRecord; });
  for (const kplib::AccountHisGroup& group : groups) {
    for (const kplib::future::AccountHisRecord& record : group.records) {
      if (record.type != kTradeRecord) continue;
      ProfitReportParser parser(record.data);
      kplib::future::Trade trade;
      trade.direction = kplib::future::Direction::BUY;
      trade.offset = kplib::future::Offset::OPEN;
      parser.EnterTrade();
      parser.DefineStruct(trade);
      // Each account's report is about its own trades only.
      if (trade.user_id != account_key_) continue;
      (trade.offset == kplib::future::Offset::OPEN ? open_trades_ : close_trades_).push_back(trade);
      if (disable_print_) continue;  // nothing is printed, so the line is not made
      Print(" INFO - 时间: " + EpochNanoToHumanTime(trade.trade_date_time) + ", 合约: " + SymbolOf(trade) +
            ", 开平:" + g_offset_mapping.TextOf(trade.offset) + ", 方向:" +
            g_direction_mapping.TextOf(trade.direction) + ", 手数:" + std::to_string(trade.volume) +
            ", 价格:" + General(trade.price) + ", 手续费:" + General(trade.commission));
    }
  }
}

void BacktestReport::GetAccountRecords(std::vector<kplib::future::AccountHisRecord> records) {
  Print(" INFO - 模拟交易账户资金");
  const auto snapshots = his_db_->Slot2(std::move(records), kPerTradingDay,
                                        [](const auto&, const auto& record) { return record.type == kFundsRecord; });
  ProfitReport& r = *report_;
  double peak = 0;
  // The balance the account closed the day before with. The first day starts
  // from the record's pre_balance: the broker opens every account with
  // nothing held, so it is the whole balance then. Later pre_balances leave
  // the options' market value out, which would count it as each day's gain.
  std::optional<double> closed_before;
  for (const kplib::future::AccountHisRecord& record : snapshots) {
    ProfitReportParser parser(record.data);
    kplib::future::Account funds;
    parser.EnterFunds(account_key_);
    parser.DefineStruct(funds);
    ++r.snapshots;
    r.balance = funds.balance;
    if (funds.balance > peak) peak = funds.balance;
    const double drawdown = peak == 0 ? 0 : (peak - funds.balance) / peak;
    if (drawdown > r.max_drawdown) r.max_drawdown = drawdown;
    // Money moved in or out is no return: the day is measured from its
    // opening balance after the transfers (the start's move to init_balance).
    const double start = closed_before.value_or(funds.pre_balance) + funds.deposit - funds.withdraw;
    daily_returns_.push_back(start == 0 ? 0 : funds.balance / start - 1);
    closed_before = funds.balance;
    Print(" INFO - 日期: " + GetDateStr(parser.SnapshotTime()) + ", 账户权益: " + FixedText(funds.balance) +
          ", 可用资金:" + FixedText(funds.available) + ", 浮动盈亏:" + FixedText(funds.float_profit) + ", 持仓盈亏:" +
          FixedText(funds.position_profit) + ", 平仓盈亏:" + FixedText(funds.close_profit) + ", 市值:" +
          FixedText(funds.market_value) + ", 保证金:" + FixedText(funds.margin) + ", 手续费:" + FixedText(funds.commission) +
          ", 风险度:" + FixedText(funds.risk_ratio));
  }
}

void BacktestReport::CulProfitLoss() {
  ProfitReport& r = *report_;
  const std::shared_ptr<kplib::NodeDb> store = api_->GetNodeDb();
  // Each close walks the opens from the oldest: their symbols are made once,
  // and those used up are passed over before any text is compared.
  std::vector<std::string> open_symbols;
  open_symbols.reserve(open_trades_.size());
  for (const kplib::future::Trade& open : open_trades_) open_symbols.push_back(SymbolOf(open));
  std::size_t first_live = 0;  // the opens before it are used up
  for (const kplib::future::Trade& close : close_trades_) {
    const std::string symbol = SymbolOf(close);
    const auto instrument = store->Find<kplib::md::Instrument>(symbol);
    const std::shared_ptr<const kplib::md::Instrument> facts = instrument ? instrument->snapshot : nullptr;
    // Without the instrument there is no multiple to count money with: the
    // close is left out of the sums.
    if (!facts) continue;
    const double multiple = facts->volume_multiple;
    const bool closes_long = close.direction == kplib::future::Direction::SELL;
    std::int32_t remaining = close.volume;
    while (first_live < open_trades_.size() && open_trades_[first_live].volume <= 0) ++first_live;
    for (std::size_t i = first_live; i < open_trades_.size(); ++i) {
      if (remaining == 0) break;
      kplib::future::Trade& open = open_trades_[i];
      if (open.volume <= 0 || open.direction == close.direction || open_symbols[i] != symbol) continue;
      const std::int32_t lots = std::min(open.volume, remaining);
      remaining -= lots;
      open.volume -= lots;
      const double diff = closes_long ? close.price - open.price : open.price - close.price;
      if (diff >= 0) {
        r.profit_value += diff * lots * multiple;
        r.profit_volumes += lots;
      } else {
        r.loss_value += diff * lots * multiple;
        r.loss_volumes += lots;
      }
    }
  }
}

}  // namespace DaRar2
