#pragma once

// What an option is worth if exercised now: the market values an option at
// expiry by it, and the broker settles an expiring option position at it.

#include <algorithm>

#include "kplib/md_records.h"

namespace kplib::core {

// max(underlying - strike, 0) for a call, max(strike - underlying, 0) for a put.
inline double OptionIntrinsicValue(md::OptionClass option_class, double strike, double underlying_price) {
  const double in_the_money =
      option_class == md::OptionClass::CALL ? underlying_price - strike : strike - underlying_price;
  return std::max(in_the_money, 0.0);
}

}  // namespace kplib::core
