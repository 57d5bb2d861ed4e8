/*
 * Prepares and sends the login of a direct broker account, and answers margin-rate queries from
 * the store or, failing that, from the core. The constructor fills the login command and Login
 * later sends that same object. GetMarginRate works on the core passed to it and relies on the
 * account key, under which rate records are filed.
 */
#include "accounts/zv_ctp.h"

#include <cmath>
#include <utility>

#include "core/zv_api.h"
#include "kplib/symbol.h"
#include "support/common.h"

namespace DaRar2 {

ZvCtp::ZvCtp(const std::string& td_url, const std::string& broker_id, const std::string& app_id,
             const std::string& auth_code, const std::string& user_name, const std::string& password,
             int default_trading_unit) {
  kind = kZvCtpKind;
  account_key = user_name;
  login_command = std::make_shared<kplib::future::ReqLogin>();
  login_command->timeout = 30000;
  login_command->user_key = account_key;
  login_command->backend = 0;
  login_command->user_name = user_name;
  login_command->password = password;
  login_command->counter_broker_id = broker_id;
  login_command->front_addresses = {td_url};  // one entry, also when empty
  login_command->product_info = "JMMMLK_OZ_1.0";
  login_command->app_id = app_id;
  login_command->auth_code = auth_code;
  login_command->broker_id = broker_id;
  EnableTradingUnit(default_trading_unit);
}

void ZvCtp::Login(std::shared_ptr<kplib::ZvApi> core, std::shared_ptr<ZvAuth> /*auth*/) {
  // Has to come first, since the confirmation below goes out through api; core is moved from here
  // and must not be used afterwards.
  UseCore(std::move(core));
  SendLoginAndWait<kplib::future::LoginContent>(login_command);
  auto confirm = std::make_shared<kplib::future::ConfirmSettlementInfo>();
  confirm->user_key = account_key;
  api->SendRequest(confirm);
}

std::vector<double> ZvCtp::GetMarginRate(std::shared_ptr<kplib::ZvApi> core, const std::string& symbol,
                                         NoticeCallback callback) {
  const auto [exchange_id, instrument_id] = kplib::SplitSymbol(symbol);
  // The exchange is not part of the key: account u1 and SHFE.cu2201 give "u1|cu2201".
  const std::string key = account_key + "|" + instrument_id;
  const std::shared_ptr<kplib::NodeDb> store = core->GetNodeDb();
  if (const auto node = store->Find<kplib::future::Rate>(key)) return GetRates(node);

  auto query = std::make_shared<kplib::future::QueryMarginRate>();
  query->user_key = account_key;
  query->exchange_id = exchange_id;
  query->instrument_id = instrument_id;
  core->AsyncRequest(query, [callback = std::move(callback)](std::shared_ptr<kplib::UserCommand> finished) {
    if (finished->error_code != 0 && callback) callback("合约保证金率查询失败," + finished->error_msg);
  });
  kplib::NodePtr<kplib::future::Rate> node;
  // The wait watches the store and not the query's outcome, so an error told to the callback does
  // not end it.
  RunUntilReady(
      core,
      [&] {
        node = store->Find<kplib::future::Rate>(key);
        return node != nullptr;
      },
      60);
  return GetRates(node);
}

std::vector<double> ZvCtp::GetRates(const kplib::NodePtr<kplib::future::Rate>& node) {
  // Starting from NaN leaves gaps visible when the record is short: {{0.1, 0.12}} gives {0.12,
  // NaN}. Entries past the second are ignored.
  std::vector<double> rates{NAN, NAN};
  const std::shared_ptr<const kplib::future::Rate> rate = node ? node->latest : nullptr;
  if (!rate) return rates;
  for (std::size_t i = 0; i < rates.size() && i < rate->margin_rates.size(); ++i) {
    rates[i] = rate->margin_rates[i].second;
  }
  return rates;
}

}  // namespace DaRar2
