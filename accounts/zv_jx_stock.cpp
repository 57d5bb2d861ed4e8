/*
 * Logs an account in to the simulated securities service, with a key derived from the user's
 * identity and a securities login command.
 */
#include "accounts/zv_jx_stock.h"

#include <utility>

#include "accounts/zv_auth.h"

namespace DaRar2 {

ZvJxStock::ZvJxStock(int default_trading_unit, const std::string& td_url)
    : td_url(td_url.empty() ? kJxStockTradeUrl : td_url) {
  kind = kZvJxStockKind;
  EnableTradingUnit(default_trading_unit);
}

// The suffix keeps this account's records apart from those of a ZvJx account with the same
// identity: "alice" becomes "alice-sim-securities".
std::string ZvJxStock::LoginKey(const ZvAuth& auth) const { return auth.identity + "-sim-securities"; }

void ZvJxStock::Login(std::shared_ptr<kplib::ZvApi> core, std::shared_ptr<ZvAuth> auth) {
  UseCore(std::move(core));
  account_key = LoginKey(*auth);
  stock_login_command = std::make_shared<kplib::security::ReqLogin>();
  stock_login_command->timeout = 30000;
  stock_login_command->user_key = account_key;
  stock_login_command->backend = 1;
  stock_login_command->user_name = account_key;
  stock_login_command->password = account_key;
  stock_login_command->td_url = td_url;
  stock_login_command->broker_id = "Jx股票模拟";
  // The template argument selects the securities login state as the record to wait for.
  SendLoginAndWait<kplib::security::LoginContent>(stock_login_command);
}

}  // namespace DaRar2
