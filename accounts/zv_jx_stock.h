#pragma once

// An account on the maker's simulated securities service, tied to the
// user's identity: its account key is the identity followed by
// "-sim-securities", known only at login. It logs in with the securities
// login command.

#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace DaRar2 {

// The simulated securities service's trade server.
inline constexpr const char* kJxStockTradeUrl = "wss://jx-securities.orvane.example/trade";

class ZvJxStock final : public ZvBaseAccount {
 public:
  // The account key stays empty until Login. An empty `td_url` means
  // kJxStockTradeUrl. Throws std::invalid_argument for a
  // default_trading_unit other than 0 outside 1 to 99.
  explicit ZvJxStock(int default_trading_unit = 0, const std::string& td_url = "");

  // Takes the identity of `auth` + "-sim-securities" as the account key,
  // builds a new securities login command, logs in and waits until the
  // securities login-state record is ready.
  void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) override;
  std::string LoginKey(const ZvAuth& auth) const override;

  std::string td_url;
};

}  // namespace DaRar2
