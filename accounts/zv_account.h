#pragma once

// A live account behind the maker's trading relay. Its login command is made
// in full by the constructor; a missing trade-server address is learnt from
// the broker list at login.

#include <memory>
#include <string>

#include "accounts/zv_base_account.h"
#include "support/http_client.h"

namespace DaRar2 {

class ZvAccount final : public ZvBaseAccount {
 public:
  // The account key is `account_id`. Throws std::invalid_argument for a
  // default_trading_unit other than 0 outside 1 to 99. No network traffic.
  ZvAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
            int default_trading_unit = 0, const std::string& td_url = "");

  // Fills an empty td_url from the broker list (its failures pass out), logs
  // in, waits until the account is ready, then confirms the day's settlement
  // and waits for the answer, whose outcome is not read.
  void Login(std::shared_ptr<kplib::ZvApi> api, std::shared_ptr<ZvAuth> auth) override;

  // Where the broker list is read: the maker's file server, whose
  // certificates the system trusts. Tests point them at a loopback server.
  std::string broker_list_url = kBrokerListUrl;
  std::string broker_list_ca_file;
};

}  // namespace DaRar2
