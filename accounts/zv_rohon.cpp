/*
 * Builds the whole futures login for backend 4 in the constructor, then at login attaches the core
 * and sends that stored command, waiting for the futures login state.
 */
#include "accounts/zv_rohon.h"

#include <utility>

namespace DaRar2 {

ZvRohon::ZvRohon(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
                 const std::string& auth_code, const std::string& user_name, const std::string& password,
                 int default_trading_unit) {
  kind = kZvRohonKind;
  account_key = user_name;
  login_command = std::make_shared<kplib::future::ReqLogin>();
  login_command->timeout = 30000;
  login_command->user_key = account_key;
  login_command->backend = 4;
  login_command->user_name = user_name;
  login_command->password = password;
  login_command->counter_broker_id = broker_id;
  login_command->front_addresses = {td_url};
  login_command->product_info = "jmmmlk_ozsdk_01";
  login_command->app_id = app_id;
  login_command->auth_code = auth_code;
  login_command->broker_id = broker_id;
  // Throws for a unit out of range, which ends the construction.
  EnableTradingUnit(default_trading_unit);
}

void ZvRohon::Login(std::shared_ptr<kplib::ZvApi> core, std::shared_ptr<ZvAuth> /*auth*/) {
  // Must come first: the login call below is given only the command and relies on the core
  // attached here.
  UseCore(std::move(core));
  SendLoginAndWait<kplib::future::LoginContent>(login_command);
}

}  // namespace DaRar2
