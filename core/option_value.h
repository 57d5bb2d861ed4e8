#pragma once

// What an option is worth if exercised now: the market values an option at
// expiry by it, and the broker settles an expiring option position at it.
// What a seller posts: the broker freezes it, the quote shows it.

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

// What one option sold posts:
//   option price x multiple + max(M - out-of-the-money x multiple / 2, M / 2)
// where M is the underlying's margin per contract and out-of-the-money is
// max(strike - underlying price, 0) for a call, max(underlying price -
// strike, 0) for a put, 0 when the underlying price is not finite. A price
// that is not a finite positive number counts as 0; so does such an M.
// Never negative or NaN.
inline double OptionSellMargin(md::OptionClass option_class, double strike, double multiple, double underlying_margin,
                               double option_price, double underlying_price) {
  const auto or_zero = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
  const double margin = or_zero(underlying_margin);
  double out_of_the_money = 0.0;
  if (std::isfinite(underlying_price)) {
    out_of_the_money = std::max(
        option_class == md::OptionClass::CALL ? strike - underlying_price : underlying_price - strike, 0.0);
  }
  return or_zero(or_zero(option_price) * multiple + std::max(margin - out_of_the_money * multiple / 2, margin / 2));
}

}  // namespace kplib::core
