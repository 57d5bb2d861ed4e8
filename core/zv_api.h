#pragma once

// The core API object: owns the record store, the series tree, the local
// market and broker (or the replay), and executes commands. Everything it
// changes, it changes inside calls made to it, on the calling thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace jotlog {
class Logger;
}

namespace kplib {

class UserCommand;
class NodeDb;
struct SeriesDb;
class AccountHisDb;

namespace md {
class BackTestService;
}

struct ZvApiOptions {
  bool flag_a = true;
  std::string access_token;
  bool flag_b = true;
  std::shared_ptr<md::BackTestService> backtest_service;  // set in backtest mode
  std::string md_url;              // empty: the built-in local market
  std::string trade_unit_db_path;  // empty: trading units off
};

// Trading units of the local broker, kept in a SQLite file.
class TradeUnitDb {
 public:
  virtual ~TradeUnitDb() = default;
  // Removes the records of one unit of an account; unit 0 removes every unit.
  virtual void DeleteTradingUnits(const std::string& user_key, int unit_id) = 0;
};

class ZvApi {
 public:
  using Completion = std::function<void(std::shared_ptr<UserCommand>)>;

  // Makes a core. Fails with std::runtime_error naming the address when
  // `options.md_url` is not empty (there is no remote market offline). With
  // `options.backtest_service` the core replays that range instead of running
  // live. The core logs through its own copy of `logger`.
  static std::shared_ptr<ZvApi> Create(const ZvApiOptions& options, jotlog::Logger& logger);

  virtual ~ZvApi() = default;

  // One processing step: commands handed in, market events due, the broker's
  // reactions; then snapshots, views' last_step_changed and step callbacks.
  // Returns 0 when the step brought nothing new. timeout_ms <= 0 never waits;
  // a positive one waits without spinning until something is due or it runs
  // out; INT64_MAX waits until something is due.
  virtual int RunOnce(std::int64_t timeout_ms) = 0;

  // Hands a command over; it is executed in a later step, or finished at once
  // with an error after Close.
  virtual void SendRequest(std::shared_ptr<UserCommand> command) = 0;

  // As SendRequest; `completion` is called with the finished command in a
  // later step, on the calling thread (inside Close for a command Close
  // finishes, at once after it).
  virtual void AsyncRequest(std::shared_ptr<UserCommand> command, Completion completion) = 0;

  virtual std::shared_ptr<SeriesDb> GetSeriesDb() = 0;
  virtual std::shared_ptr<NodeDb> GetNodeDb() = 0;

  // Stops the core; later commands finish at once with an error, nothing blocks.
  virtual void Close() = 0;

  // The core's clock, ns since the epoch: its replay's time in a backtest,
  // else NowAsEpochNano. Each core keeps its own, so engines alive side by
  // side never move each other's time.
  virtual std::int64_t Now() const;

  // When the market moves next after `time` (ns since the epoch), later than
  // it: live the next tick of the half-second grid; in a replay the replay's
  // next event for the subscriptions as they stand.
  virtual std::int64_t NextMarketStep(std::int64_t time) const;

  // When the market next shows `symbol` a new quote after `time`, later than
  // it: live the next tick, as NextMarketStep; in a replay its first event at
  // or after the symbol's next trading tick from NextMarketStep(time) on, so
  // another subscription's later session brings it no nearer. An order in
  // `symbol` can meet the market no earlier.
  virtual std::int64_t NextQuoteStep(const std::string& symbol, std::int64_t time) const;

  // Valid while this object lives.
  virtual TradeUnitDb* GetTradeUnitDb() = 0;
  virtual AccountHisDb* GetAccountHisDb() = 0;
};

// Hands `command` to `api` and steps the core until the command is finished
// (so it does not return for a command that a test scripted never to finish).
void SyncRequest(const std::shared_ptr<ZvApi>& api, const std::shared_ptr<UserCommand>& command);

}  // namespace kplib
