#pragma once

// A live account on a broker's CTP counter, reached directly through the
// core. It also answers margin-rate queries.

#include <memory>
#include <string>
#include <vector>

#include "accounts/zv_base_account.h"

namespace DaRar2 {

class ZvCtp final : public ZvBaseAccount {
 public:
  // The account key is `user_name`; the login command is made in full here.
  // Throws std::invalid_argument for a default_trading_unit other than 0
  // outside 1 to 99. No network traffic.
  ZvCtp(const std::string& td_url = "", const std::string& broker_id = "", const std::string& app_id = "",
        const std::string& auth_code = "", const std::string& user_name = "", const std::string& password = "",
        int default_trading_unit = 0);

  // Logs in and waits until the account is ready, then hands the settlement
  // confirmation to the core without waiting for it.
  void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) override;

  // [long rate, short rate] of `symbol` ("exchange.instrument"), NaN where
  // the rate record lacks one. Answers from the store when its rate record is
  // there; otherwise queries the core, hands "合约保证金率查询失败," + the
  // server's text to `callback` when the query is refused, and waits for the
  // record (60 s, then the time-out text).
  std::vector<double> GetMarginRate(std::shared_ptr<kplib::ZvApi> api, const std::string& symbol,
                                    NoticeCallback callback);

  // The second values of entries 0 (long) and 1 (short) of the current rate
  // record's margin_rates; NaN for a missing entry or record.
  static std::vector<double> GetRates(const kplib::NodePtr<kplib::future::Rate>& node);
};

}  // namespace DaRar2
