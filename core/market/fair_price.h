#pragma once

// The fair price of an instrument: a smooth random path, the sum of octaves
// of value noise on its log-price, sampled at knots two minutes apart. A pure
// function of the model and the knot, so any time costs the same.

#include <cstdint>

#include "core/market/price_model.h"
#include "core/trading_day.h"

namespace kplib::core {

inline constexpr std::int64_t kKnotInterval = 120 * kNanoPerSecond;

// The knot (index of the two-minute slot since the epoch) at or before `time`.
std::int64_t KnotOf(std::int64_t time);

// The fair price at knot `knot`, before rounding and limits; positive.
// An option's is its value on the underlying's fair price.
double FairPrice(const PriceModel& model, std::int64_t knot);

}  // namespace kplib::core
