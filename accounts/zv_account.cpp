/*
 * Builds the relay account's login command in the constructor and, at login, fills in a missing
 * address, sends the command and confirms the settlement.
 */
#include "accounts/zv_account.h"

#include "accounts/zv_auth.h"
#include "core/zv_api.h"
#include "support/common.h"

namespace DaRar2 {

ZvAccount::ZvAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
                     int default_trading_unit, const std::string& td_url) {
  kind = kZvAccountKind;
  account_key = account_id;
  login_command = std::make_shared<kplib::future::ReqLogin>();
  login_command->timeout = 30000;
  login_command->user_key = account_key;
  login_command->backend = 2;
  login_command->user_name = account_id;
  login_command->password = password;
  login_command->td_url = td_url;
  login_command->client_info = "JMMMLK_OZ_1.0";
  login_command->broker_id = broker_id;
  EnableTradingUnit(default_trading_unit);
}

void ZvAccount::Login(std::shared_ptr<kplib::ZvApi> core, std::shared_ptr<ZvAuth> auth) {
  UseCore(std::move(core));
  if (login_command->td_url.empty()) {
    // The address is stored in the command the account keeps, so a later Login does not ask the
    // broker list again.
    login_command->td_url =
        ZvHttpClient(std::move(auth), broker_list_url, broker_list_ca_file).GetTradeUrl(login_command->broker_id);
  }
  // Returns once the account is ready; a refused login throws here, so no settlement confirmation
  // is sent for it.
  SendLoginAndWait<kplib::future::LoginContent>(login_command);
  auto confirm = std::make_shared<kplib::future::ConfirmSettlementInfo>();
  confirm->user_key = account_key;
  ZvSyncRequest(api, confirm, 60000);
}

}  // namespace DaRar2
