/*
 * Drives one step of the engine: the core runs first, then the windows, strategies, agents and
 * trading status follow in that order. A live step that yields nothing stops early, while a
 * backtest step carries on so that it can move the replay's clock or notice its end. A finished
 * replay prints a report for each account, closes the engine and leaves by exception.
 */
#include <memory>
#include <stdexcept>

#include "accounts/zv_base_account.h"
#include "core/extension/market_maker_strategy.h"
#include "core/extension/target_pos_agent.h"
#include "core/zv_api.h"
#include "engine/api_impl.h"
#include "engine/kline_wrapper.h"
#include "engine/step_timeout.h"
#include "engine/tick_wrapper.h"
#include "extensions/backtest.h"
#include "extensions/backtest_report.h"
#include "extensions/trading_status.h"
#include "engine/window_refresh.h"

namespace DaRar2 {

namespace {

constexpr int kReplayRunning = 2;
constexpr int kReplayFinished = 3;

}  // namespace

bool ZvPythonApi::RunOnce(double deadline) {
  RaiseInterruptWhilePrinting();
  const StepTurn::Hold turn = TakeTurn();
  // A step inside a step would run the agents and strategies of the outer
  // one a second time, halfway through it.
  if (stepping_) throw std::runtime_error("wait_update 不能在 wait_update 的回调中调用.");
  // Set only after the check above, so a refused inner call leaves the outer step's flag alone.
  // StepEnd clears it on every way out, the throws included, and is destroyed before `turn` is
  // released.
  stepping_ = true;
  const struct StepEnd {
    bool& stepping;
    ~StepEnd() { stepping = false; }
  } step_end{stepping_};
  // Held for the step: nothing in it may release the core under us.
  const std::shared_ptr<kplib::ZvApi> core = Core();
  // Now() counts nanoseconds and the deadline is in seconds: 1500000000 becomes 1.5.
  const double now_seconds = static_cast<double>(core->Now()) / 1e9;
  const int result = core->RunOnce(StepTimeoutMs(deadline, now_seconds, backtest_mode, run_timeout));
  if (!backtest_mode && result == 0) return false;

  for (const auto& entry : tick_windows) RefreshWindow(*entry.second);
  for (const auto& entry : kline_windows) RefreshWindow(*entry.second);
  for (const auto& strategy : strategies) strategy->RunOnce();
  for (const auto& [key, agent] : target_pos_agents) {
    if (agent->RunOnce() < 0) throw std::runtime_error(agent->message());
  }
  if (trading_status) trading_status->RunOnce();
  if (!backtest_mode) return true;

  kplib::md::BackTestService& replay = *api_options.backtest_service;
  if (replay.GetStatus() != kReplayFinished) {
    // The clock moves only when the step gave 0 and the replay is running; after any other result
    // the next step is taken at the same replay time.
    if (result == 0 && replay.GetStatus() == kReplayRunning) replay.UpdateDateTime();
    return true;
  }
  for (const auto& [key, account] : accounts) {
    BacktestReport report(core, disable_print, account->account_key, account->init_balance);
    report.GetReport();
    if (report.interrupted()) NoteInterrupt(PrintOutcome::kInterrupted);
  }
  // The reports above need the core and the accounts, so closing comes last.
  Close();
  throw BacktestFinished("回测结束!");
}

}  // namespace DaRar2
