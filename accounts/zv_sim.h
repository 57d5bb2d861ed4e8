#pragma once

// The local simulated account: the core's simulator keeps its orders,
// trades, positions and funds. It logs in with its starting balance and lets
// the user set and read the margin and commission per contract that the
// simulator applies to one instrument. The only kind allowed in backtests;
// it never has trading units.

#include <cstdint>
#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace DaRar2 {

class ZvSim final : public ZvBaseAccount {
 public:
  // The account key is `account_id`, or, when that is empty,
  // "ZvSim-<tag>-<identity number>" with a tag of 8 hex digits drawn once a
  // process, fixed for the account's life. No network traffic. Throws
  // std::invalid_argument naming `init_balance` when it is negative or not
  // finite.
  explicit ZvSim(double init_balance = 10000000.0, const std::string& account_id = "");

  // Logs in (the simulator starts every account with 10,000,000), waits
  // until the account is ready, then moves |init_balance - 10,000,000| in or
  // out, on every login; std::runtime_error with the simulator's text when
  // that move is refused. `auth` is not used.
  void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) override;

  // Instrument subscriptions then carry the core's current time.
  void EnableBacktestMode() override;

  // Subscribes the instrument information of `symbol` and waits. Throws
  // std::runtime_error "ZvApi 实例未正确初始化." before login and
  // "合约订阅信息订阅失败:" + the server's text when refused.
  void SubInstrumentInfo(const std::string& symbol);

  // Sets the margin per contract of `symbol`'s instrument and returns it.
  // Throws std::runtime_error with the core's text when the simulator
  // refuses (NaN is refused the same way, before sending), the missing
  // instrument text as GetMargin does, and the not-initialised text before
  // login. Holds the core's step turn.
  double SetMargin(const std::string& symbol, double margin);

  // The margin per contract set for the instrument, else the instrument's
  // own (an option's: its underlying's, which the rule for a lot sold
  // stands on). Subscribes a missing instrument first; throws std::runtime_error
  // when it stays missing, and the not-initialised text before login.
  double GetMargin(const std::string& symbol);

  // Sets the commission per contract for the offset `type` ("OPEN", "CLOSE",
  // "CLOSETODAY" or "ALL") and returns it. Throws std::invalid_argument,
  // sending nothing, for "CLOSETODAY" outside SHFE and for any other type;
  // std::runtime_error with the core's text when the simulator refuses (NaN
  // as well) and when the subscribed instrument stays missing.
  double SetCommission(const std::string& symbol, double commission, const std::string& type);

  // The commission per contract set for the offset `type`, else (and for
  // "ALL" or any other type) the instrument's own. Subscribes a missing
  // instrument first; throws std::runtime_error when it stays missing, and
  // the not-initialised text before login.
  double GetCommission(const std::string& symbol, const std::string& type);

  // The first value of entry `index` of the rate record's commission_rates,
  // or `fallback` when the node, its record or the entry is missing or NaN.
  static double GetCommissionByOffset(const kplib::NodePtr<kplib::future::Rate>& node, int index, double fallback);

  std::uint64_t seed = 1;  // the account's own request ids (Lehmer, 16807 mod 2^31 - 1)
  bool backtest_mode = false;

 private:
  void RequireLogin() const;
  // The latest record of the store's instrument `symbol`, subscribing it
  // first when the store lacks it; throws when it is still missing.
  std::shared_ptr<const kplib::md::Instrument> Instrument(const std::string& symbol);
};

}  // namespace DaRar2
