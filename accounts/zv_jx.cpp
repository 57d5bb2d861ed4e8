/*
 * Logs an account in to the simulated futures service, deriving key and credentials from the
 * user's identity at login.
 */
#include "accounts/zv_jx.h"

#include <utility>

#include "accounts/zv_auth.h"

namespace DaRar2 {

// Inside the initializer td_url names the parameter, which hides the member.
ZvJx::ZvJx(int default_trading_unit, const std::string& td_url) : td_url(td_url.empty() ? kJxTradeUrl : td_url) {
  kind = kZvJxKind;
  EnableTradingUnit(default_trading_unit);
}

std::string ZvJx::LoginKey(const ZvAuth& auth) const { return auth.identity; }

void ZvJx::Login(std::shared_ptr<kplib::ZvApi> core, std::shared_ptr<ZvAuth> auth) {
  UseCore(std::move(core));
  // Must precede the command below, which copies the key into three fields.
  account_key = LoginKey(*auth);
  // The simulated service expects the identity as user name and password.
  login_command = std::make_shared<kplib::future::ReqLogin>();
  login_command->timeout = 30000;
  login_command->user_key = account_key;
  login_command->backend = 2;
  login_command->user_name = account_key;
  login_command->password = account_key;
  login_command->td_url = td_url;
  login_command->broker_id = "Jx模拟";
  SendLoginAndWait<kplib::future::LoginContent>(login_command);
}

}  // namespace DaRar2
