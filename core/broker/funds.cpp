#include "core/broker/funds.h"

#include <cmath>
#include <limits>

namespace kplib::core {

bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void CompleteFunds(future::Account& funds) {
  funds.balance = funds.pre_balance + funds.deposit - funds.withdraw + funds.close_profit + funds.position_profit -
                  funds.commission;
  funds.client_equity = funds.balance;
  funds.available = funds.balance - funds.margin - funds.frozen_margin - funds.frozen_commission;
  if (funds.balance > 0) {
    funds.risk_ratio = funds.margin / funds.balance;
  } else {
    funds.risk_ratio = funds.margin > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
}

bool SameFunds(const future::Account& a, const future::Account& b) {
  const double future::Account::*const kNumbers[] = {
      &future::Account::pre_balance,     &future::Account::deposit,
      &future::Account::withdraw,        &future::Account::close_profit,
      &future::Account::commission,      &future::Account::premium,
      &future::Account::position_profit, &future::Account::float_profit,
      &future::Account::client_equity,   &future::Account::balance,
      &future::Account::margin,          &future::Account::frozen_margin,
      &future::Account::frozen_commission, &future::Account::frozen_premium,
      &future::Account::available,       &future::Account::risk_ratio,
      &future::Account::market_value,
  };
  for (auto member : kNumbers) {
    if (!Same(a.*member, b.*member)) return false;
  }
  return a.user_key == b.user_key && a.user_id == b.user_id && a.currency == b.currency && a.unit_id == b.unit_id;
}

bool SameStockFunds(const security::Account& a, const security::Account& b) {
  using A = security::Account;
  const double A::*const kNumbers[] = {
      &A::available,      &A::available_his,          &A::buy_frozen_balance, &A::buy_frozen_fee,
      &A::buy_balance_today, &A::buy_fee_today,       &A::sell_balance_today, &A::sell_fee_today,
      &A::deposit,        &A::withdraw,               &A::drawable,           &A::market_value,
      &A::asset,          &A::asset_his,              &A::dividend_balance_today, &A::cost,
      &A::hold_profit,    &A::float_profit_today,     &A::real_profit_today,  &A::profit_today,
      &A::profit_rate_today,
  };
  for (auto member : kNumbers) {
    if (!Same(a.*member, b.*member)) return false;
  }
  return true;
}

}  // namespace kplib::core
