#pragma once

// An account on a Rohon asset-management counter, reached through the core.

#include <memory>
#include <string>

#include "accounts/zv_base_account.h"

namespace DaRar2 {

class ZvRohon final : public ZvBaseAccount {
 public:
  // The account key is `user_name`; the login command is made in full here.
  // Throws std::invalid_argument for a default_trading_unit other than 0
  // outside 1 to 99. No network traffic.
  ZvRohon(const std::string& td_url = "", const std::string& broker_id = "", const std::string& app_id = "",
          const std::string& auth_code = "", const std::string& user_name = "", const std::string& password = "",
          int default_trading_unit = 0);

  // Logs in and waits until the account is ready.
  void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) override;
};

}  // namespace DaRar2
