#pragma once

// The identity that the broker's funds records keep, exactly (each field is
// evaluated by these very expressions, in this order):
//   balance       = pre_balance + deposit - withdraw + close_profit + position_profit - commission
//                   + premium + market_value
//   client_equity = balance
//   available     = balance - margin - frozen_margin - frozen_premium - frozen_commission - market_value
//   risk_ratio    = margin / balance when balance > 0; otherwise +inf while
//                   margin is held, 0 when none is
// Options: premium is the day's premium received less premium paid, and
// market_value the options held long less those sold, at their marks; their
// positions add nothing to position_profit or close_profit. pre_balance is
// the previous day's balance without the options' market value.

#include "kplib/future_records.h"
#include "kplib/security_records.h"

namespace kplib::core {

// True when two figures are equal, NaN equal to NaN.
bool Same(double a, double b);

// Sets balance, client_equity, available and risk_ratio from the other
// fields.
void CompleteFunds(future::Account& funds);

// True when the two records hold the same value in every field of the
// record's field table (numbers NaN equal to NaN) and the same unit.
bool SameFunds(const future::Account& a, const future::Account& b);

// True when two position blocks hold the same bytes: every member is a
// number, and a NaN compares equal to the same NaN.
bool SameBlock(const future::SubPosition& a, const future::SubPosition& b);

// True when two futures positions are the same in every member: the
// blocks bytewise, the price NaN equal to NaN, the link by key and node.
bool SamePosition(const future::Position& a, const future::Position& b);

// True when two stock funds records hold the same value in every field of
// the record's field table (numbers NaN equal to NaN).
bool SameStockFunds(const security::Account& a, const security::Account& b);

}  // namespace kplib::core
