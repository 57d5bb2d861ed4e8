#pragma once

// An account on the maker's simulated futures service, tied to the user's
// identity: its account key, user name and password are the identity, known
// only at login.

#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace DaRar2 {

// The simulated futures service's trade server.
inline constexpr const char* kJxTradeUrl = "wss://jx-futures.orvane.example/trade";

class ZvJx final : public ZvBaseAccount {
 public:
  // The account key stays empty until Login. An empty `td_url` means
  // kJxTradeUrl. Throws std::invalid_argument for a default_trading_unit
  // other than 0 outside 1 to 99.
  explicit ZvJx(int default_trading_unit = 0, const std::string& td_url = "");

  // Takes the identity of `auth` as the account key, builds a new login
  // command, logs in and waits until the account is ready.
  void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) override;
  std::string LoginKey(const ZvAuth& auth) const override;

  std::string td_url;
};

}  // namespace DaRar2
