#pragma once

// The fair price of an instrument: a smooth random path, the sum of octaves
// of value noise on its log-price, sampled at knots two minutes apart. A pure
// function of the model and the knot, so any time costs the same.

#include <array>
#include <cstddef>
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

// One octave's noise cell as a walk last used it.
struct NoiseCell {
  std::int64_t index = INT64_MIN;
  double a = 0.0;  // the noise value at the cell's start
  double b = 0.0;  // at its end
};

// FairPrice of one model (an option's: of its underlying's path) at knots
// asked in increasing order, as a day's path asks them: each octave's noise
// cell is kept, so a knot costs a fraction of a lone FairPrice, with the
// same values. `model` must outlive the walk.
class FairPriceWalk {
 public:
  static constexpr std::size_t kOctaves = 9;

  explicit FairPriceWalk(const PriceModel& model) : model_(model) {}
  double At(std::int64_t knot);

 private:
  const PriceModel& model_;
  std::array<NoiseCell, kOctaves> cells_{};
};

}  // namespace kplib::core
