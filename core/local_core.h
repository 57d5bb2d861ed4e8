#pragma once

// The offline core API object: it owns the record store with its step end,
// the series tree, the local market, the local futures broker and the local
// securities simulator, and runs
// them one step at a time on the thread that calls RunOnce.
//
// A step, in this order: the changes scripted for it, the commands handed in
// since the last step (and those scripted to finish in this one), the market
// tick due by the clock with the brokers' reactions to it, the end of the
// step (snapshots, views, step callbacks), then the completions of the
// AsyncRequest commands finished in it.
//
// With a replay (options.backtest_service) the core clock is the replay's
// as of the last step that did not execute commands: the market follows the
// trading periods and moves only when the replay's clock does, which it does
// not while commands wait here; a step with a time-out sleeps as live only
// while nothing is due (no command, no change, not the end of the replay),
// since the clock will not move on its own; a step that executes commands
// does nothing else and runs them at the time the previous steps showed (the
// clock's move waits for the next step, so an order call's wait shows nothing
// of a later time),
// a day settles before the market moves into the next one, the broker trades
// an order only on quotes after the one it was placed on (carrying one that
// met none into the next day), and writes the account history (a type-3
// record per fill, a type-8 record with every account's funds per trading
// day). The step that finds the replay's clock past its last event settles
// the last day and finishes the replay (status 3).
//
// Commands are dispatched by code: 20001-20004 to the market, the futures
// codes to the futures broker, 10001-10003 to the securities simulator; any
// other code finishes with an error. Every command finishes exactly once. The core logs a command's code
// and account key, never its JSON, which carries passwords.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/account_his_db.h"
#include "core/backtest_service.h"
#include "core/broker/futures_broker.h"
#include "core/broker/securities_broker.h"
#include "core/clock.h"
#include "core/core_context.h"
#include "core/market/local_market.h"
#include "core/script_hooks.h"
#include "core/scripting.h"
#include "core/store_step.h"
#include "core/zv_api.h"
#include "kplib/node_db.h"
#include "kplib/series.h"
#include "support/jotlog.h"

namespace kplib::core {

class LocalCore final : public ZvApi, public CoreContext, public ScriptTarget {
 public:
  // Makes a core and makes it the live core of the scripting interface.
  // Throws std::runtime_error when `options` ask for what offline lacks: a
  // remote market (`md_url`, named in the message); or when the
  // trading-unit file cannot be opened.
  static std::shared_ptr<LocalCore> Create(const ZvApiOptions& options, const jotlog::Logger& logger);

  // Use Create. The market is started: "md_session" has status 1 in its
  // `latest` and `snapshot` once the constructor returns.
  LocalCore(const ZvApiOptions& options, const jotlog::Logger& logger);
  ~LocalCore() override;
  LocalCore(const LocalCore&) = delete;
  LocalCore& operator=(const LocalCore&) = delete;

  // One step; returns 0 when it changed no record, no series and finished no
  // command. Before it, with nothing due: a time-out <= 0 does not wait; a
  // positive one sleeps until the next market tick, a command or change
  // handed in from another thread, or the time-out, whichever comes first;
  // INT64_MAX has no time-out. A wait never outlasts one market tick
  // interval. After Close, returns 0 at once. The first exception of a view,
  // step callback or completion is rethrown once the step is complete.
  int RunOnce(std::int64_t timeout_ms) override;

  // Queues `command` (not null: std::invalid_argument) for the next step;
  // after Close it finishes at once with an error. Safe from any thread.
  void SendRequest(std::shared_ptr<UserCommand> command) override;
  // As SendRequest; `completion` runs on the stepping thread at the end of
  // the step that finishes the command, or inside Close, or at once after it.
  void AsyncRequest(std::shared_ptr<UserCommand> command, Completion completion) override;

  std::shared_ptr<SeriesDb> GetSeriesDb() override { return series_; }
  std::shared_ptr<NodeDb> GetNodeDb() override { return db_; }

  // Finishes every pending command with an error (then runs their
  // completions), and every later one at once. Later calls do nothing.
  void Close() override;

  std::int64_t NextMarketStep(std::int64_t time) const override;
  std::int64_t NextQuoteStep(const std::string& symbol, std::int64_t time) const override;
  TradeUnitDb* GetTradeUnitDb() override { return &broker_->trade_unit_db(); }
  AccountHisDb* GetAccountHisDb() override { return &his_db_; }

  // The core clock: the replay's time in a backtest (as of the last step
  // that moved it), else the process clock.
  // CoreContext: the core clock, the store's apply (a view's exception is
  // kept for the end of the step, so the market and the broker never see
  // it), the series tree and the current step's counter.
  std::int64_t Now() const override;
  void Apply(const std::string& key, ActionContent content) override;
  NodePtr<md::Instrument> InstrumentNode(const std::string& symbol) override;
  SeriesDb& Series() override { return *series_; }
  std::int64_t SeriesCounter() const override { return step_count_; }

  // How many RunOnce calls slept so far (for the tests of the waiting rules).
  std::int64_t sleeps() const { return sleeps_.load(); }

  // ScriptTarget.
  void InjectForNextStep(const std::string& key, ActionContent content) override;
  std::shared_ptr<NodeDb> ScriptNodeDb() override { return db_; }
  bool Closed() const override;

 private:
  struct Pending {
    std::shared_ptr<UserCommand> command;
    Completion completion;  // may be empty
    std::optional<script::CommandOutcome> script;
    std::int64_t due_step = 0;  // the step that finishes it
  };

  void Hand(std::shared_ptr<UserCommand> command, Completion completion);
  // Sleeps as RunOnce says, unless something is due.
  void WaitForWork(std::int64_t timeout_ms);
  bool DueLocked() const;
  // Commands handed over and not executed yet (those scripted never to
  // finish aside): the replay clock waits for them.
  bool CommandsWaiting() const;
  int Step();
  void Execute(UserCommand& command, const std::optional<script::CommandOutcome>& script);
  void Note(std::exception_ptr error);
  void RunCompletions(std::vector<Pending>& finished);
  void Log(const char* message, const UserCommand* command, const std::string& user_key);
  // The replay's part of a step: the day's close reached by the clock, the
  // funds history of closed days, the end of the replay.
  void RecordClosedDays();
  // Both brokers roll into the clock's trading day, when it is a new one.
  void SettleIfNewDay();

  std::shared_ptr<md::BackTestService> replay_;  // empty when live
  // Held while a live core is open, at its market's last tick: a new engine
  // may not mock the process clock back before it.
  std::optional<LiveClockHold> live_clock_;
  // The replay's time as of the last step that moved it: the core clock.
  std::atomic<std::int64_t> replay_time_{0};
  // Funds of each account at the close of `closed_day_`, for its history record.
  std::map<std::string, future::Account> closed_funds_;
  std::int32_t closed_day_ = 0;

  jotlog::Logger logger_;
  std::shared_ptr<NodeDb> db_;
  StoreStep store_step_;
  std::shared_ptr<SeriesDb> series_;
  AccountHisDb his_db_;
  std::int64_t step_count_ = 0;  // also the series change counter of the current step
  std::unique_ptr<LocalMarket> market_;
  std::unique_ptr<FuturesBroker> broker_;
  std::unique_ptr<SecuritiesBroker> securities_;
  std::vector<Pending> waiting_;  // handed over, not finished yet, in hand-over order
  std::exception_ptr first_error_;  // of the current step
  std::atomic<std::int64_t> sleeps_{0};

  // Handed in by any thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Written under mutex_; read without it by Closed(), which a step asks
  // several times.
  std::atomic<bool> closed_{false};
  std::vector<Pending> handed_;  // since the last step
  std::vector<std::pair<std::string, ActionContent>> injected_;
};

}  // namespace kplib::core
