#include "core/market/fair_price.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <numbers>

#include "core/market/noise.h"
#include "core/option_value.h"

namespace kplib::core {
namespace {

constexpr std::int64_t kKnotsPerDay = kNanoPerDay / kKnotInterval;

struct Octave {
  std::int64_t spacing;  // in knots
  double amplitude;      // of the log-price
};

// Larger swings over weeks, smaller ones within the hour, like a random walk.
constexpr Octave kProductOctaves[] = {
    {kKnotsPerDay * 40, 0.12}, {kKnotsPerDay * 10, 0.05}, {kKnotsPerDay * 3, 0.025}, {kKnotsPerDay / 2, 0.01},
    {60, 0.005},               {15, 0.0025},              {4, 0.0012},
};
constexpr Octave kSymbolOctaves[] = {{kKnotsPerDay * 5, 0.01}, {30, 0.0015}};

constexpr double kDaysPerMonth = 30.4;
constexpr double kOptionVolatility = 0.22;  // yearly, at volatility 1

// Nanoseconds from knot `knot` to `time`. In doubles: a window may reach so
// far back that the difference leaves the 64-bit range.
double NanosFromKnot(std::int64_t time, std::int64_t knot) {
  return static_cast<double>(time) - static_cast<double>(knot) * static_cast<double>(kKnotInterval);
}

// ValueNoise, or the same values from a walk's kept cells.
double Noise(std::uint64_t seed, std::int64_t knot, std::int64_t spacing, NoiseCell* cell) {
  if (cell == nullptr) return ValueNoise(seed, knot, spacing);
  // A walk mostly stays in its cell or steps into the next: no division then.
  const bool kept = cell->index != NoiseCell{}.index;
  const std::int64_t start = kept ? cell->index * spacing : 0;
  const std::int64_t index = kept && knot >= start && knot < start + spacing           ? cell->index
                             : kept && knot >= start + spacing && knot < start + 2 * spacing ? cell->index + 1
                                                                                             : FloorDiv(knot, spacing);
  if (index != cell->index) {
    // The next cell starts where the last one ended.
    const double a = index == cell->index + 1 ? cell->b : NoiseAtCell(seed, index);
    *cell = {index, a, NoiseAtCell(seed, index + 1)};
  }
  return NoiseInCell(cell->a, cell->b, knot, index, spacing);
}

// `cells`: null, or one per octave (the product's, then the symbol's).
double PathPrice(const PriceModel& model, std::int64_t knot, NoiseCell* cells) {
  double log_move = 0.0;
  std::size_t octave = 0;
  for (const Octave& o : kProductOctaves) {
    log_move += o.amplitude * Noise(model.product_seed, knot, o.spacing, cells ? &cells[octave] : nullptr);
    ++octave;
  }
  if (model.own_moves) {
    for (const Octave& o : kSymbolOctaves) {
      log_move += o.amplitude * Noise(model.symbol_seed, knot, o.spacing, cells ? &cells[octave] : nullptr);
      ++octave;
    }
  }
  log_move *= model.volatility;
  if (model.delivery_time != 0) {
    const double months =
        NanosFromKnot(model.delivery_time, knot) / static_cast<double>(kNanoPerDay) / kDaysPerMonth;
    log_move += model.carry * months;
  }
  return model.base_price * std::exp(log_move);
}

// Value on a normal (not log-normal) spread of the underlying: simple, never
// below the intrinsic value, and the intrinsic value itself from the expiry on.
double OptionValue(const PriceModel& model, std::int64_t knot, NoiseCell* cells) {
  assert(model.underlying != nullptr);
  const double s = PathPrice(*model.underlying, knot, cells);
  const double k = model.strike_price;
  const double left = std::max(NanosFromKnot(model.expire_time, knot), 0.0);
  const double years = left / static_cast<double>(kNanoPerDay) / 365.0;
  const double spread = s * kOptionVolatility * model.underlying->volatility * std::sqrt(years);
  if (!(spread > 0)) return OptionIntrinsicValue(model.option_class, k, s);
  const double d = (s - k) / spread;
  const double cdf = 0.5 * std::erfc(-d / std::sqrt(2.0));
  const double pdf = std::exp(-0.5 * d * d) / std::sqrt(2.0 * std::numbers::pi);
  const double call = (s - k) * cdf + spread * pdf;
  return model.option_class == md::OptionClass::CALL ? call : call - (s - k);
}

// FairPrice, from a walk's kept cells when `cells` is not null.
double ValueAt(const PriceModel& model, std::int64_t knot, NoiseCell* cells) {
  if (model.kind == PathKind::kOption) return std::max(OptionValue(model, knot, cells), model.price_tick);
  return PathPrice(model, knot, cells);
}

}  // namespace

std::int64_t KnotOf(std::int64_t time) { return FloorDiv(time, kKnotInterval); }

double FairPrice(const PriceModel& model, std::int64_t knot) { return ValueAt(model, knot, nullptr); }

static_assert(FairPriceWalk::kOctaves == std::size(kProductOctaves) + std::size(kSymbolOctaves));

double FairPriceWalk::At(std::int64_t knot) { return ValueAt(model_, knot, cells_.data()); }

}  // namespace kplib::core
