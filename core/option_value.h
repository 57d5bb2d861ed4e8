#pragma once

// What an option is worth if exercised now: the market values an option at
// expiry by it, and the broker settles an expiring option position at it.

#include <algorithm>
#include <cmath>

#include "kplib/md_records.h"

namespace kplib::core {

// max(underlying - strike, 0) for a call, max(strike - underlying, 0) for a put.
inline double OptionIntrinsicValue(md::OptionClass option_class, double strike, double underlying_price) {
  const double in_the_money =
      option_class == md::OptionClass::CALL ? underlying_price - strike : strike - underlying_price;
  return std::max(in_the_money, 0.0);
}

// The intrinsic value on the option's price tick: what an expiring position
// settles at and what the expired quote shows as its settlement.
inline double OptionExpirySettlement(md::OptionClass option_class, double strike, double underlying_price,
                                     double price_tick) {
  const double value = OptionIntrinsicValue(option_class, strike, underlying_price);
  return price_tick > 0 ? std::round(value / price_tick) * price_tick : value;
}

}  // namespace kplib::core
