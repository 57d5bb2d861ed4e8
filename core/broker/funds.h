#pragma once

// The identity that the broker's funds records keep, exactly (each field is
// evaluated by these very expressions, in this order):
//   balance       = pre_balance + deposit - withdraw + close_profit + position_profit - commission
//   client_equity = balance
//   available     = balance - margin - frozen_margin - frozen_commission
//   risk_ratio    = margin / balance when balance > 0; otherwise +inf while
//                   margin is held, 0 when none is
// Premiums and option market value stay 0: the broker trades no options.

#include "kplib/future_records.h"
#include "kplib/security_records.h"

namespace kplib::core {

// True when two figures are equal, NaN equal to NaN.
bool Same(double a, double b);

// Sets balance, client_equity, available and risk_ratio from the other
// fields.
void CompleteFunds(future::Account& funds);

// True when the two records hold the same numbers (NaN equal to NaN), texts
// and unit.
bool SameFunds(const future::Account& a, const future::Account& b);

// True when two stock funds records hold the same numbers (NaN equal to NaN);
// their texts never change after the login.
bool SameStockFunds(const security::Account& a, const security::Account& b);

}  // namespace kplib::core
