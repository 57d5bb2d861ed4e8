#pragma once

// ZvMarketMaker: the object behind the Python class of that name. It makes
// the core's market-making strategy for the engine's only account and one
// instrument, registers it with the engine (which steps it in every
// wait_update), writes its settings and reports and stops it. Dropping it
// leaves the strategy registered and running; only Stop stops it.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/zv_api.h"

namespace kplib::extension {
class MarketMakerStrategy;
}

namespace DaRar2 {

class ZvPythonApi;

class ZvMarketMaker {
 public:
  static constexpr std::int64_t kStopWaitNs = 30'000'000'000;

  // `api` must hold a ZvApi (else pybind11's cast error). Throws
  // std::invalid_argument "做市模块暂不支持多账户模式" with several accounts,
  // as ZvBaseAccount::RefuseIfSecurities for a securities account,
  // GetQuote's error for an unknown symbol, and std::invalid_argument
  // "做市合约 symbol 不能交易: " and the broker's refusal for a symbol it
  // refuses every order in (a security, an index or continuous symbol);
  // nothing is registered or sent then.
  ZvMarketMaker(pybind11::object api, const std::string& symbol);

  // Every method throws the std::runtime_error of a closed engine's methods
  // once the engine is closed or gone, and does nothing else.

  // "NOT_RUNNING", "RUNNING" (running with the running message) or "PAUSE".
  std::string GetStatus() const;
  std::string GetStatusMsg() const;

  // Stops the strategy, then steps the core and the strategy (nothing else)
  // while any futures order in the store is alive, for at most kStopWaitNs
  // on the steady clock. Each step waits up to kSignalCheckMs for the core's
  // news, holding the interpreter lock, with the signal handlers run before
  // it. Running out of time is no error.
  void Stop(const std::string& reason);

  // Writes each known setting of `settings` into the strategy, in a fixed
  // order, converted to its type; other keys are ignored. A value that does
  // not convert throws std::runtime_error naming the setting; "time_range"
  // that is not a list of pairs throws std::invalid_argument
  // "做市时间段格式错误."; a "hedge_instrument_id" naming no instrument
  // throws the engine's std::invalid_argument for an unknown symbol, one the
  // local broker cannot trade (a security, an index or continuous symbol,
  // an expired contract) std::invalid_argument with the broker's refusal.
  // quote_spread, quote_volume, close_profit_limit and
  // pause_seconds_when_trade below 0 or NaN throw std::runtime_error naming
  // the setting, and so do quote_volume and quote_volume_2 over the quoted
  // instrument's limit per limit order, naming both numbers (the defaults, 0,
  // lie within any). Settings written before a failing one stay.
  void SetMarketMakerConfig(const pybind11::kwargs& settings);

  // True when a futures order of any account is alive in the store's snapshot.
  bool HasAliveOrders() const;

  const std::shared_ptr<kplib::extension::MarketMakerStrategy>& strategy() const { return strategy_; }

 private:
  // Throws the engine's unknown-symbol error when the hedges of this
  // setting would go to an instrument that does not exist, and
  // std::invalid_argument when to one the broker refuses every order in.
  // Subscribes the hedge instrument's quote.
  void CheckHedgeInstrument(const std::string& hedge_instrument_id) const;

  std::shared_ptr<kplib::ZvApi> api_;
  std::string account_key_;
  std::shared_ptr<kplib::extension::MarketMakerStrategy> strategy_;
  std::weak_ptr<ZvPythonApi> engine_;  // to know when its core was closed
};

}  // namespace DaRar2
