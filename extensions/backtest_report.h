#pragma once

// The report of one account at the end of a backtest: it reads the trades and
// the account's daily funds snapshots from the core's account history, prints
// them and a one-line summary through Python's print (unless disable_print),
// and computes the summary figures.
//
//   BacktestReport report(api, disable_print, account_key, init_balance);
//   std::shared_ptr<ProfitReport> figures = report.GetReport();
//
// Only the account's own trades count (trades of other accounts in the same
// backtest are left out), the annualising power is 250 / N in floating point,
// and an account without any funds snapshot gets a line saying there is no
// data in place of the summary. Runs on the Python thread with the
// interpreter lock held; errors of the core propagate, a line that cannot be
// printed is logged and dropped (PrintOrLog).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/backtest_service.h"
#include "core/zv_api.h"
#include "kplib/future_records.h"

namespace kplib {
class AccountHisDb;
}

namespace DaRar2 {

struct ProfitReport {
  bool generated = false;
  double annual_yield = 0;
  double balance = 0;       // of the last snapshot read
  double init_balance = 0;
  double loss_value = 0;    // <= 0
  double loss_volumes = 0;
  double max_drawdown = 0;
  double profit_loss_ratio = 0;
  double profit_value = 0;  // >= 0
  double profit_volumes = 0;
  double ror = 0;
  double sharpe_ratio = 0;
  double winning_rate = 0;
  std::string darar2_punchline;  // nothing sets it
  std::int32_t snapshots = 0;    // funds snapshots read; 0: the report has no data

  // Fills the figures from the sums and the daily returns.
  void GeneratorReport(std::vector<double> daily_returns);
  // The summary line: "胜率:83.3333%, 盈亏额比例:1.4, ..." (numbers as %g), or,
  // without any funds snapshot, the line saying there is no data.
  std::string ToString() const;
};

// The span of account history the report reads (ns since the epoch, both
// ends included): from 1970-01-01 to 2099-12-31, midnight at UTC+8.
struct ReportSpan {
  std::int64_t from = 0;
  std::int64_t until = 0;
};
ReportSpan ReportedSpan();

// The bound of `replay` whose records the report would miss: "start_dt" when
// the replay starts outside the span, "end_dt" when its last day closes
// after it; null when the span holds every trade and every day's funds.
const char* BoundBeyondReport(const kplib::md::BackTestService& replay);

class BacktestReport {
 public:
  // `api` must be the core of the finished backtest (not null).
  BacktestReport(std::shared_ptr<kplib::ZvApi> api, bool disable_print, std::string account_key,
                 double init_balance);

  // Reads, prints and computes; returns the figures (the same object every
  // call: later calls neither print nor count again).
  std::shared_ptr<ProfitReport> GetReport();

  // Whether a line's print met KeyboardInterrupt, for the caller to raise later.
  bool interrupted() const { return interrupted_; }

 private:
  // Both take the account history's records (all of them, read once).
  void GetTradesRecord(std::vector<kplib::future::AccountHisRecord> records);
  void GetAccountRecords(std::vector<kplib::future::AccountHisRecord> records);
  void CulProfitLoss();
  void Print(const std::string& line);

  std::shared_ptr<kplib::ZvApi> api_;
  std::string account_key_;
  bool disable_print_;
  kplib::AccountHisDb* his_db_;
  std::vector<kplib::future::Trade> open_trades_;
  std::vector<kplib::future::Trade> close_trades_;
  std::vector<double> daily_returns_;
  std::shared_ptr<ProfitReport> report_;
  bool reported_ = false;
  bool interrupted_ = false;
};

}  // namespace DaRar2
