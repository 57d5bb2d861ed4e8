#include "core/market/day_path.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "core/market/catalogue.h"
#include "core/market/fair_price.h"
#include "core/market/noise.h"

namespace kplib::core {
namespace {

// Vertices every ten ticks: the price zigzags through small legs, so the last
// price moves on most ticks while the extremes stay at vertices.
constexpr std::int32_t kLastVertex = 24;
constexpr std::int32_t VertexAt(std::int32_t i) { return i * 240 / kLastVertex; }
constexpr double kTicksPerFullDay = static_cast<double>(kNanoPerDay / kTickInterval);
constexpr double kOpeningTicks = 400;  // the opening auction trades this many ticks' worth
constexpr double kMinimumDailyVolume = 20;
constexpr std::array<double, 3> kWaveShares = {0.4, 0.25, 0.15};  // sum < 1 keeps the rate positive
constexpr std::array<double, 3> kWavePeriods = {2'400, 14'400, 50'400};  // ticks: 20 minutes to 7 hours
constexpr double kOpeningGap = 0.004;
constexpr double kBookShare = 1.0 / 4'000;  // usual depth of a level, as a share of the daily volume

// Each inner vertex i sits at a uniform draw of index 4 + i of its segment's
// seed; the indexes are mixed here once.
constexpr auto kVertexDraws = [] {
  std::array<std::uint64_t, kLastVertex> mixed{};
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = Mix(4 + i);
  return mixed;
}();

// Volume and open interest by months to delivery, relative to the main contract.
double Activity(std::int32_t months_to_delivery, std::int32_t lead) {
  // Contracts past delivery stay tradable offline; they trade like the main
  // contract so that scripts written for them meet a lively market.
  if (months_to_delivery < 0) return 1.0;
  if (months_to_delivery == lead) return 1.0;
  if (months_to_delivery == lead + 1) return 0.4;
  if (months_to_delivery < lead) return 0.25;
  if (months_to_delivery <= lead + 4) return 0.08;
  return 0.02;
}

std::uint64_t DaySeed(const PriceModel& model, std::int64_t date) {
  return Mix(model.symbol_seed ^ Mix(static_cast<std::uint64_t>(date)));
}

void Merge(DayPath::Extremes& into, const DayPath::Extremes& other) {
  into.high = std::max(into.high, other.high);
  into.low = std::min(into.low, other.low);
}

constexpr DayPath::Extremes kNoExtremes = {std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()};

constexpr std::int32_t kTicksPerVertex = VertexAt(1);
static_assert(VertexAt(kLastVertex) == kLastVertex * kTicksPerVertex, "vertices are evenly spaced");

// std::llround, inline: prices in ticks lie far inside 2^52, where x minus
// its whole part is exact. A call into libm cost more than the rest of a
// tick's interpolation. The comparisons become flags, not branches: whether
// a price rounds up follows no pattern a branch predictor could learn.
std::int64_t RoundHalfAway(double x) {
  const auto whole = static_cast<std::int64_t>(x);
  const double rest = x - static_cast<double>(whole);
  return whole + static_cast<std::int64_t>(rest >= 0.5) - static_cast<std::int64_t>(rest <= -0.5);
}

// The price at tick `f` (0 to 240) of a segment: on the leg between the
// vertices around it.
template <class Vertices>
inline std::int64_t Interpolate(const Vertices& v, std::int32_t f) {
  const std::int32_t i = std::min(f / kTicksPerVertex, kLastVertex - 1);
  const double share = static_cast<double>(f - VertexAt(i)) / (VertexAt(i + 1) - VertexAt(i));
  return RoundHalfAway(static_cast<double>(v[i]) + static_cast<double>(v[i + 1] - v[i]) * share);
}

// The shares Interpolate takes along a leg, the same values.
constexpr auto kLegShares = [] {
  std::array<double, kTicksPerVertex> shares{};
  for (std::int32_t k = 0; k < kTicksPerVertex; ++k) shares[static_cast<std::size_t>(k)] = static_cast<double>(k) / kTicksPerVertex;
  return shares;
}();

// Lots shown for a real volume, which is never negative: std::floor's call
// into libm cost more than the rest of a tick's volume.
inline std::int64_t Lots(double real_volume) { return static_cast<std::int64_t>(real_volume); }

}  // namespace

double ActivityOn(const PriceModel& model, std::int64_t date) {
  return model.delivery_month < 0 ? 1.0 : Activity(model.delivery_month - MonthIndexOf(date), model.main_lead);
}

DayPath::DayPath() { day_.date = std::numeric_limits<std::int64_t>::min(); }

DayPath::DayPath(const PriceModel& model, const TradingDay& day, const TickSpans& counted, const Basis& basis)
    : DayPath(model, day, counted, basis, Extent::kWhole) {}

DayPath::DayPath(const PriceModel& model, const TradingDay& day, const TickSpans& counted, const Basis& basis,
                 Extent extent)
    : price_tick_(model.price_tick),
      volume_multiple_(model.volume_multiple),
      lot_(model.lot),
      limit_ratio_(model.limit_ratio) {
  static_assert(offsetof(DayPath, pre_close_) + sizeof(pre_close_) <= 4 * 64, "a tick's fields fill four lines");
  assert(model.kind != PathKind::kFollowMain);
  SetDay(model, day, counted);
  price_scale_ = std::pow(10.0, model.price_decs);
  const std::int64_t segment_count = (day.end - day.start) / kKnotInterval;
  first_knot_ = KnotOf(day.start);
  const double tick = model.price_tick;

  // The model's own price at the day's start: the swing stands on it, so the
  // path's shape does not hang on the days before; live it is the settlement.
  const std::int64_t own = std::max<std::int64_t>(1, std::llround(FairPrice(model, first_knot_) / tick));
  if (model.kind == PathKind::kOption) {
    const PriceModel& underlying = *model.underlying;
    const std::int64_t settled =
        basis.underlying_settlement > 0
            ? basis.underlying_settlement
            : std::max<std::int64_t>(1, std::llround(FairPrice(underlying, first_knot_) / underlying.price_tick));
    limit_width_ = std::llround(static_cast<double>(settled) * underlying.price_tick * model.limit_base_ratio / tick);
    strike_ticks_ = model.strike_price / tick;
    underlying_scale_ = underlying.price_tick / tick;
    const double decimals = std::pow(10.0, underlying.price_decs);
    underlying_pre_settlement_ = std::round(static_cast<double>(settled) * underlying.price_tick * decimals) / decimals;
    option_ = true;
    call_ = model.option_class == md::OptionClass::CALL;
  }
  SetLimits(basis.pre_settlement > 0 ? basis.pre_settlement : own, model.settles_at_close);
  swing_ = std::max<std::int64_t>(1, std::llround(static_cast<double>(own) * model.wiggle));
  // Keep the path a tick inside the limits, so both sides of the book show.
  knot_floor_ = upper_limit_ - lower_limit_ >= 2 ? lower_limit_ + 1 : lower_limit_;
  knot_ceiling_ = upper_limit_ - lower_limit_ >= 2 ? upper_limit_ - 1 : upper_limit_;
  gap_ = std::exp((Uniform(seed_, 3) * 2 - 1) * kOpeningGap * model.volatility);
  if (extent == Extent::kBare) return;

  MakeVolume(model, Knots::kAll);
  pre_open_interest_ = basis.open_interest;
  next_open_interest_ = basis.next_open_interest;
  assert(std::llabs(static_cast<std::int64_t>(next_open_interest_) - pre_open_interest_) <= traded_after_opening_);
  depth_ = std::max<std::int64_t>(2, std::llround(model.daily_volume * ActivityOn(model, day.date) * kBookShare / model.lot));

  rows_ = std::make_unique<SegmentRow[]>(static_cast<std::size_t>(segment_count));
  const DayPath* underlying = basis.underlying;
  if (option_) {
    // The option keeps to the underlying's path tick by tick.
    assert(underlying != nullptr && underlying->rows_made_);
    underlying_vertices_.resize(static_cast<std::size_t>(segment_count));
    for (std::int64_t j = 0; j < segment_count; ++j) underlying_vertices_[static_cast<std::size_t>(j)] = underlying->MakeVertices(j);
  }
  const auto knot_floor = [&](std::int64_t k) {
    if (!option_) return std::int64_t{0};
    return Intrinsic(k < segment_count ? underlying->rows_[static_cast<std::size_t>(k)].start
                                       : underlying->rows_[static_cast<std::size_t>(k - 1)].end);
  };
  FairPriceWalk fair_prices(model);
  Extremes before = kNoExtremes;
  double volume = RealVolume(0);
  std::int64_t start = Knot(fair_prices.At(first_knot_), 0, knot_floor(0));
  for (std::int64_t j = 0; j < segment_count; ++j) {
    SegmentRow& row = rows_[static_cast<std::size_t>(j)];
    row.start = start;
    row.end = Knot(fair_prices.At(first_knot_ + j + 1), j + 1, knot_floor(j + 1));
    row.bounds = Bounds(row.start, row.end, j);
    if (option_) row.bounds = SegmentRange(MakeVertices(row, j, UnderlyingOf(j)), j, 0, kTicksPerSegment);
    row.before = before;
    row.volume = volume;
    const std::int64_t first_tick = j * kTicksPerSegment;
    const Span* span = SpanAt(first_tick + kTicksPerSegment - 1);
    if (spans_.empty() || (span != nullptr && span->first <= first_tick && span->end >= first_tick + kTicksPerSegment)) {
      Merge(before, row.bounds);
    } else if (span != nullptr && span->end > first_tick) {
      // Partly counted (a period starts or ends inside the segment).
      MergeCounted(before, MakeVertices(j), j, kTicksPerSegment - 1);
    }
    volume = RealVolume((j + 1) * kTicksPerSegment);
    start = row.end;
  }
  rows_made_ = true;
}

void DayPath::SetDay(const PriceModel& model, const TradingDay& day, const TickSpans& counted) {
  day_ = day;
  seed_ = DaySeed(model, day.date);
  tick_count_ = (day.end - day.start) / kKnotInterval * kTicksPerSegment;
  for (const auto& [first, end] : counted) {
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    const std::int64_t to = std::min(end, tick_count_);
    if (from < to) spans_.push_back({from, to, 0.0});
  }
  if (spans_.size() == 1 && spans_.front().first == 0 && spans_.front().end == tick_count_) spans_.clear();
}

void DayPath::MakeVolume(const PriceModel& model, Knots knots) {
  const double day_factor = 0.7 + 0.6 * Uniform(seed_, 1);
  const double daily = std::max(model.daily_volume * ActivityOn(model, day_.date) * day_factor, kMinimumDailyVolume);
  const double rate = daily / kTicksPerFullDay;  // lots per tick on average
  opening_volume_ = rate * kOpeningTicks;
  std::array<double, 3> share{}, speed{}, phase{}, start_cos{};
  for (std::size_t i = 0; i < share.size(); ++i) {
    speed[i] = 2 * std::numbers::pi / (kWavePeriods[i] * (0.7 + 0.6 * Uniform(seed_, 10 + i)));
    phase[i] = 2 * std::numbers::pi * Uniform(seed_, 20 + i);
    share[i] = kWaveShares[i] / speed[i];
    start_cos[i] = std::cos(phase[i]);
  }
  knot_volume_.assign(static_cast<std::size_t>(tick_count_ / kTicksPerSegment) + 1, 0.0);
  if (knots == Knots::kAll) {
    // The closed form at each knot; the waves' cosines step from knot to
    // knot by turning, a product each.
    std::array<double, 3> cos_now = start_cos, sin_now{}, cos_step{}, sin_step{};
    for (std::size_t i = 0; i < share.size(); ++i) {
      sin_now[i] = std::sin(phase[i]);
      cos_step[i] = std::cos(speed[i] * kTicksPerSegment);
      sin_step[i] = std::sin(speed[i] * kTicksPerSegment);
    }
    for (std::size_t j = 0; j < knot_volume_.size(); ++j) {
      double waves = 0.0;
      for (std::size_t i = 0; i < share.size(); ++i) waves += share[i] * (start_cos[i] - cos_now[i]);
      knot_volume_[j] = opening_volume_ + rate * (static_cast<double>(j) * kTicksPerSegment + waves);
      for (std::size_t i = 0; i < share.size(); ++i) {
        const double c = cos_now[i] * cos_step[i] - sin_now[i] * sin_step[i];
        sin_now[i] = sin_now[i] * cos_step[i] + cos_now[i] * sin_step[i];
        cos_now[i] = c;
      }
    }
  } else {
    // Only the knots around the ticks read below, each from its cosines:
    // the turning's roundings aside, the same values.
    const auto last_knot = static_cast<std::int64_t>(knot_volume_.size()) - 1;
    const auto make = [&](std::int64_t n) {
      const std::int64_t segment = std::max<std::int64_t>(n, 0) / kTicksPerSegment;
      for (std::int64_t j = segment; j <= std::min(segment + 1, last_knot); ++j) {
        const double ticks = static_cast<double>(j) * kTicksPerSegment;
        double waves = 0.0;
        for (std::size_t i = 0; i < share.size(); ++i) {
          waves += share[i] * (start_cos[i] - std::cos(phase[i] + speed[i] * ticks));
        }
        knot_volume_[static_cast<std::size_t>(j)] = opening_volume_ + rate * (ticks + waves);
      }
    };
    make(0);
    make(tick_count_ - 1);
    for (const Span& span : spans_) {
      for (const std::int64_t n : {span.first - 1, span.first, span.end - 1}) make(n);
    }
  }

  // The opening auction trades at the first counted tick; each run then adds
  // what the day trades over its own ticks.
  double traded = opening_volume_;
  for (Span& span : spans_) {
    span.shift = traded - WholeVolume(span.first - 1);
    traded = span.shift + WholeVolume(span.end - 1);
  }
  shown_at_opening_ = ShownVolume(spans_.empty() ? 0 : spans_.front().first);
  traded_after_opening_ = ShownVolume(spans_.empty() ? tick_count_ - 1 : spans_.back().end - 1) - shown_at_opening_;
}

std::int64_t DayPath::TradedAfterOpening(const PriceModel& model, const TradingDay& day, const TickSpans& counted) {
  DayPath path;
  path.SetDay(model, day, counted);
  path.MakeVolume(model, Knots::kEnds);
  // Each of the two counts may have rounded down to the other side of a lot.
  return std::max<std::int64_t>(0, path.traded_after_opening_ - 2);
}

std::int64_t DayPath::LastPrice(const PriceModel& model, const TradingDay& day, const TickSpans& counted,
                                const Basis& basis) {
  const DayPath path(model, day, counted, basis, Extent::kBare);
  const std::int64_t n = path.spans_.empty() ? path.tick_count_ - 1 : path.spans_.back().end - 1;
  const std::int64_t j = n / kTicksPerSegment;
  const auto f = static_cast<std::int32_t>(n % kTicksPerSegment);
  if (!path.option_) return Interpolate(path.MakeVertices(path.BareRow(model, j), j, nullptr), f);
  const DayPath underlying(*model.underlying, day, {}, {basis.underlying_settlement}, Extent::kBare);
  const SegmentRow underlying_row = underlying.BareRow(*model.underlying, j);
  const Segment underlying_vertices = underlying.MakeVertices(underlying_row, j, nullptr);
  const Segment vertices = path.MakeVertices(path.BareRow(model, j, &underlying_row), j, &underlying_vertices);
  return path.PriceIn(vertices, &underlying_vertices, f);
}

void DayPath::SetLimits(std::int64_t pre_settlement, bool half_up) {
  pre_settlement_ = std::max<std::int64_t>(1, pre_settlement);
  if (limit_width_ >= 0) {
    upper_limit_ = pre_settlement_ + std::max<std::int64_t>(1, limit_width_);
    lower_limit_ = std::max<std::int64_t>(1, pre_settlement_ - limit_width_);
  } else if (half_up) {
    // In whole ticks and ten-thousandths of the ratio, so no binary dust
    // turns a half (7.88 x 1.1 = 8.668) the wrong way.
    constexpr std::int64_t kWhole = 10'000;
    const std::int64_t ratio = std::llround(limit_ratio_ * kWhole);
    upper_limit_ = std::max<std::int64_t>(pre_settlement_ + 1, (pre_settlement_ * (kWhole + ratio) + kWhole / 2) / kWhole);
    lower_limit_ = std::max<std::int64_t>(1, (pre_settlement_ * (kWhole - ratio) + kWhole / 2) / kWhole);
  } else {
    const double p = static_cast<double>(pre_settlement_);
    upper_limit_ = std::max<std::int64_t>(pre_settlement_ + 1, static_cast<std::int64_t>(p * (1 + limit_ratio_)));
    lower_limit_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(p * (1 - limit_ratio_))));
  }
}

std::int64_t DayPath::Knot(double fair, std::int64_t k, std::int64_t floor) const {
  const std::int64_t low = std::min(knot_ceiling_, std::max(knot_floor_, floor));
  return std::clamp<std::int64_t>(RoundHalfAway(fair * (k == 0 ? gap_ : 1.0) / price_tick_), low, knot_ceiling_);
}

std::int64_t DayPath::Intrinsic(std::int64_t underlying) const {
  const double value = call_ ? static_cast<double>(underlying) * underlying_scale_ - strike_ticks_
                             : strike_ticks_ - static_cast<double>(underlying) * underlying_scale_;
  return value > 0 ? static_cast<std::int64_t>(std::ceil(value - 1e-6)) : 0;
}

std::int64_t DayPath::PriceIn(const Segment& v, const Segment* underlying, std::int32_t f) const {
  if (underlying == nullptr) return Interpolate(v, f);
  // An option is its intrinsic value at the underlying's price plus a time
  // value running straight between the vertices, where it is not negative:
  // never below the intrinsic value, and at it once the time value is gone.
  const std::int32_t i = std::min(f / kTicksPerVertex, kLastVertex - 1);
  const auto at = static_cast<std::size_t>(i);
  const double share = static_cast<double>(f - VertexAt(i)) / (VertexAt(i + 1) - VertexAt(i));
  const std::int64_t from = v[at] - Intrinsic((*underlying)[at]);
  const std::int64_t to = v[at + 1] - Intrinsic((*underlying)[at + 1]);
  const std::int64_t time_value = RoundHalfAway(static_cast<double>(from) + static_cast<double>(to - from) * share);
  return std::clamp(Intrinsic(Interpolate(*underlying, f)) + time_value, lower_limit_, upper_limit_);
}

DayPath::SegmentRow DayPath::BareRow(const PriceModel& model, std::int64_t segment, const SegmentRow* underlying) const {
  SegmentRow row;
  row.start = Knot(FairPrice(model, first_knot_ + segment), segment, underlying ? Intrinsic(underlying->start) : 0);
  row.end = Knot(FairPrice(model, first_knot_ + segment + 1), segment + 1, underlying ? Intrinsic(underlying->end) : 0);
  row.bounds = Bounds(row.start, row.end, segment);
  return row;
}

std::int64_t DayPath::IndexOf(std::int64_t time) const {
  assert(time >= day_.start && time < day_.end);
  return (time - day_.start) / kTickInterval;
}

std::uint64_t DayPath::SegmentSeed(std::int64_t segment) const {
  return Mix(seed_ ^ Mix(static_cast<std::uint64_t>(segment) + 0x1000));
}

// The high and low of a segment from `start` to `end`: a little beyond its
// end points, inside the limits.
DayPath::Extremes DayPath::Bounds(std::int64_t start, std::int64_t end, std::int64_t segment) const {
  const std::uint64_t s = SegmentSeed(segment);
  return {std::min(std::max(start, end) + 1 + UniformInt(s, 0, swing_), upper_limit_),
          std::max(std::min(start, end) - 1 - UniformInt(s, 1, swing_), lower_limit_)};
}

const DayPath::Memo& DayPath::Recall(std::int64_t segment) const {
  Memo& memo = memo_[static_cast<std::size_t>(segment) % memo_.size()];
  if (memo.segment != segment) {
    memo.row = rows_[static_cast<std::size_t>(segment)];
    memo.vertices = MakeVertices(segment);
    memo.segment = segment;
    memo.turnover = {};
  }
  return memo;
}

DayPath::Segment DayPath::MakeVertices(const SegmentRow& row, std::int64_t segment, const Segment* underlying) const {
  const std::uint64_t s = SegmentSeed(segment);
  // An option's row holds its vertices' extremes; the shape stands on the
  // bounds around its knots.
  const Extremes bounds = option_ ? Bounds(row.start, row.end, segment) : row.bounds;
  std::array<std::int64_t, kVertices> v{};
  v[0] = row.start;
  v[kLastVertex] = row.end;
  const std::int64_t inner = kLastVertex - 1;  // vertices 1 .. kLastVertex - 1
  const std::int64_t at_high = 1 + UniformInt(s, 2, inner);
  const std::int64_t at_low = 1 + (at_high + UniformInt(s, 3, inner - 1)) % inner;
  for (std::int64_t i = 1; i < kLastVertex; ++i) {
    if (i == at_high) {
      v[static_cast<std::size_t>(i)] = bounds.high;
    } else if (i == at_low) {
      v[static_cast<std::size_t>(i)] = bounds.low;
    } else {
      const double line =
          static_cast<double>(v[0]) + static_cast<double>(v[kLastVertex] - v[0]) * VertexAt(static_cast<std::int32_t>(i)) / kTicksPerSegment;
      const double offset =
          (UniformMixed(s, kVertexDraws[static_cast<std::size_t>(i)]) * 2 - 1) * static_cast<double>(bounds.high - bounds.low) / 2;
      v[static_cast<std::size_t>(i)] = std::clamp<std::int64_t>(RoundHalfAway(line + offset), bounds.low, bounds.high);
    }
  }
  if (underlying != nullptr) {
    for (std::size_t i = 1; i < kLastVertex; ++i) {
      v[i] = std::max(v[i], std::min(Intrinsic((*underlying)[i]), knot_ceiling_));
    }
  }
  Segment packed;
  packed.base = v[0];
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Inside the segment's bounds, which lie a swing beyond its end points.
    assert(std::llabs(v[i] - v[0]) <= std::numeric_limits<std::int32_t>::max());
    packed.offsets[i] = static_cast<std::int32_t>(v[i] - v[0]);
  }
  return packed;
}

DayPath::Extremes DayPath::SegmentRange(const Segment& v, std::int64_t segment, std::int32_t first,
                                        std::int32_t last) const {
  const Segment* underlying = UnderlyingOf(segment);
  const std::int64_t a = PriceIn(v, underlying, first);
  const std::int64_t b = PriceIn(v, underlying, last);
  Extremes e{std::max(a, b), std::min(a, b)};
  if (underlying != nullptr) {
    // An option's price is the sum of two steps along a leg: its extremes
    // lie at the leg's ends where one of them stands still.
    for (std::int32_t f = first; f <= last;) {
      const std::int32_t i = std::min(f / kTicksPerVertex, kLastVertex - 1);
      const auto at = static_cast<std::size_t>(i);
      const std::int32_t leg_last = std::min(VertexAt(i + 1), last);
      const bool monotone = Intrinsic((*underlying)[at]) == Intrinsic((*underlying)[at + 1]) ||
                            v[at] - Intrinsic((*underlying)[at]) == v[at + 1] - Intrinsic((*underlying)[at + 1]);
      for (std::int32_t g = f; g <= leg_last; g = monotone && g < leg_last ? leg_last : g + 1) {
        const std::int64_t price = PriceIn(v, underlying, g);
        Merge(e, {price, price});
      }
      f = leg_last + 1;
    }
    return e;
  }
  // The inner vertices strictly between the two ticks.
  const std::int32_t to = last >= 1 ? std::min((last - 1) / kTicksPerVertex, kLastVertex - 1) : 0;
  for (std::int32_t i = std::max(first / kTicksPerVertex + 1, 1); i <= to; ++i) {
    const std::int64_t vertex = v[static_cast<std::size_t>(i)];
    Merge(e, {vertex, vertex});
  }
  return e;
}

void DayPath::MergeCounted(Extremes& into, const Segment& vertices, std::int64_t segment,
                           std::int32_t f) const {
  const std::int64_t first_tick = segment * kTicksPerSegment;
  const std::int64_t last_tick = first_tick + f;
  for (const Span& span : spans_) {
    if (span.first > last_tick) break;
    const std::int64_t from = std::max(span.first, first_tick);
    const std::int64_t to = std::min(span.end - 1, last_tick);
    if (from <= to) {
      Merge(into, SegmentRange(vertices, segment, static_cast<std::int32_t>(from - first_tick),
                               static_cast<std::int32_t>(to - first_tick)));
    }
  }
}

const DayPath::Span* DayPath::SpanAt(std::int64_t n) const {
  const Span* found = nullptr;
  for (const Span& span : spans_) {
    if (span.first > n) break;
    found = &span;
  }
  return found;
}

std::int64_t DayPath::PriceAt(std::int64_t n) const {
  assert(n >= 0 && n < tick_count_);
  const std::int64_t j = n / kTicksPerSegment;
  return PriceIn(Vertices(j), UnderlyingOf(j), static_cast<std::int32_t>(n % kTicksPerSegment));
}

double DayPath::RealVolume(std::int64_t n) const {
  // A segment's first tick is in its row, once the rows are made.
  if (rows_made_ && n % kTicksPerSegment == 0 && n >= 0 && n < tick_count_) {
    return rows_[static_cast<std::size_t>(n / kTicksPerSegment)].volume;
  }
  if (spans_.empty()) return WholeVolume(n);
  const Span* span = SpanAt(n);
  if (span == nullptr) return 0.0;  // nothing traded before the first counted tick
  return span->shift + WholeVolume(std::min(n, span->end - 1));
}

double DayPath::WholeVolume(std::int64_t n) const {
  // Before the first tick, the first segment's line reaches back.
  if (n < 0) return knot_volume_[0] - (knot_volume_[1] - knot_volume_[0]) * (static_cast<double>(-n) / kTicksPerSegment);
  const std::int64_t segment = n / kTicksPerSegment;
  const auto f = static_cast<std::int32_t>(n % kTicksPerSegment);
  // A knot reads its own value: the day's last knot has no segment after it.
  if (f == 0) return knot_volume_[static_cast<std::size_t>(segment)];
  return KnotVolume(segment, f);
}

std::int32_t DayPath::VolumeAt(std::int64_t n) const {
  return static_cast<std::int32_t>(Lots(RealVolume(n)));
}

std::int64_t DayPath::ShownVolume(std::int64_t n) const {
  return n < 0 ? 0 : Lots(RealVolume(n));
}

void DayPath::AddTurnover(std::int64_t segment, const Segment* vertices, RunningTurnover& running,
                          std::int32_t to) const {
  const std::int64_t first = segment * kTicksPerSegment;
  const Span* span = SpanAt(first + kTicksPerSegment - 1);
  if (running.f < 0) {
    // A segment outside trading adds nothing.
    if (!spans_.empty() && (span == nullptr || span->end <= first)) {
      running = {kTicksPerSegment - 1, 0, 0};
      return;
    }
    running = {-1, ShownVolume(first - 1), 0};
    // Most segments of a quiet contract, and those outside trading, show no
    // new lot: no tick to price.
    if (ShownVolume(first + kTicksPerSegment - 1) == running.shown) {
      running.f = kTicksPerSegment - 1;
      return;
    }
  }
  if (running.f >= to) return;
  Segment made;
  if (vertices == nullptr) {
    made = MakeVertices(segment);
    vertices = &made;
  }
  std::int64_t shown = running.shown;
  std::int64_t sum = running.sum;
  if (!option_ && (spans_.empty() || (span != nullptr && span->first <= first && span->end >= first + kTicksPerSegment))) {
    // Every tick counts: the real volume is the knots' line, shifted, read
    // as RealVolume reads it, and the price as Interpolate gives it.
    const double shift = span != nullptr ? span->shift : 0.0;
    const double at = knot_volume_[static_cast<std::size_t>(segment)];
    const double rise = knot_volume_[static_cast<std::size_t>(segment) + 1] - at;
    for (std::int32_t f = running.f + 1; f <= to;) {
      const std::size_t i = static_cast<std::size_t>(f / kTicksPerVertex);
      const auto from = static_cast<double>((*vertices)[i]);
      const auto leg = static_cast<double>((*vertices)[i + 1] - (*vertices)[i]);
      const std::int32_t leg_end = std::min(static_cast<std::int32_t>(i + 1) * kTicksPerVertex - 1, to);
      for (auto k = static_cast<std::size_t>(f % kTicksPerVertex); f <= leg_end; ++f, ++k) {
        // Priced whether or not a lot is shown, with no branch to mispredict:
        // a third of a busy contract's ticks show one, in no pattern.
        const std::int64_t now = Lots(shift + (at + rise * kSegmentShares[static_cast<std::size_t>(f)]));
        sum += RoundHalfAway(from + leg * kLegShares[k]) * (now - shown);
        shown = now;
      }
    }
  } else {
    for (std::int32_t f = running.f + 1; f <= to; ++f) {
      // Uncounted ticks trade nothing: the real volume stands still over them.
      const std::int64_t now = ShownVolume(first + f);
      if (now != shown) {
        sum += PriceIn(*vertices, UnderlyingOf(segment), f) * (now - shown);
        shown = now;
      }
    }
  }
  running = {to, shown, sum};
}

void DayPath::MakeTurnover(std::int64_t segment) const {
  if (segment < turnover_made_) return;
  // The last row filled still lacks its own segment's sum: a quote in that
  // segment has summed part of it in the memo.
  const auto segment_sum = [&](std::int64_t j) {
    for (const Memo& memo : memo_) {
      if (memo.segment == j) {
        AddTurnover(j, &memo.vertices, memo.turnover, kTicksPerSegment - 1);
        return memo.turnover.sum;
      }
    }
    RunningTurnover running;
    AddTurnover(j, nullptr, running, kTicksPerSegment - 1);
    return running.sum;
  };
  std::int64_t turnover = 0;
  if (turnover_made_ > 0) {
    turnover = rows_[static_cast<std::size_t>(turnover_made_ - 1)].turnover + segment_sum(turnover_made_ - 1);
  }
  for (std::int64_t j = turnover_made_; j <= segment; ++j) {
    rows_[static_cast<std::size_t>(j)].turnover = turnover;
    if (j < segment) turnover += segment_sum(j);
  }
  turnover_made_ = segment + 1;
  for (Memo& memo : memo_) {
    if (memo.segment >= 0 && memo.segment <= segment) {
      memo.row.turnover = rows_[static_cast<std::size_t>(memo.segment)].turnover;
    }
  }
}

std::int64_t DayPath::TurnoverAt(const Memo& memo, std::int64_t n) const {
  const auto f = static_cast<std::int32_t>(n % kTicksPerSegment);
  // A quote back in the segment sums it again from its start.
  if (f < memo.turnover.f) memo.turnover = {};
  AddTurnover(memo.segment, &memo.vertices, memo.turnover, f);
  return memo.row.turnover + memo.turnover.sum;
}

double DayPath::AmountAt(std::int64_t n) const {
  MakeTurnover(n / kTicksPerSegment);
  return static_cast<double>(TurnoverAt(Recall(n / kTicksPerSegment), n)) * price_tick_ * volume_multiple_;
}

std::int32_t DayPath::OpenInterest(std::int64_t shown) const {
  // Open interest starts to move after the opening auction, a lot moving it
  // by one at most: the day's change is within the lots traded after it.
  const std::int64_t traded = std::clamp<std::int64_t>(shown - shown_at_opening_, 0, traded_after_opening_);
  if (traded == traded_after_opening_) return next_open_interest_;
  const std::int64_t change = static_cast<std::int64_t>(next_open_interest_) - pre_open_interest_;
  // Rounded towards the day's opening level, the same way up and down.
  const std::int64_t moved = change >= 0 ? change * traded / traded_after_opening_
                                         : -(-change * traded / traded_after_opening_);
  return static_cast<std::int32_t>(pre_open_interest_ + moved);
}

std::int32_t DayPath::OpenInterestAt(std::int64_t n) const { return OpenInterest(ShownVolume(n)); }

DayPath::Extremes DayPath::Range(std::int64_t first, std::int64_t last) const {
  assert(0 <= first && first <= last && last < tick_count_);
  if (spans_.empty()) return WholeRange(first, last);
  Extremes e = kNoExtremes;
  for (const Span& span : spans_) {
    const std::int64_t from = std::max(first, span.first);
    const std::int64_t to = std::min(last, span.end - 1);
    // Inside one run every tick counts; the counted prefix before a run
    // starting at 0 is the whole prefix.
    if (from <= to) Merge(e, WholeRange(from, to));
  }
  return e;
}

DayPath::Extremes DayPath::WholeRange(std::int64_t first, std::int64_t last) const {
  const std::int64_t j0 = first / kTicksPerSegment;
  const std::int64_t j1 = last / kTicksPerSegment;
  const auto f0 = static_cast<std::int32_t>(first % kTicksPerSegment);
  const auto f1 = static_cast<std::int32_t>(last % kTicksPerSegment);
  if (j0 == j1) return SegmentRange(Vertices(j0), j0, f0, f1);
  Extremes e = first == 0 ? rows_[static_cast<std::size_t>(j1)].before : SegmentRange(Vertices(j0), j0, f0, kTicksPerSegment);
  if (first != 0) {
    for (std::int64_t j = j0 + 1; j < j1; ++j) Merge(e, rows_[static_cast<std::size_t>(j)].bounds);
  }
  Merge(e, SegmentRange(Vertices(j1), j1, 0, f1));
  return e;
}

double DayPath::Open() const {
  if (std::isnan(open_)) open_ = ToPrice(PriceAt(spans_.empty() ? 0 : spans_.front().first));
  return open_;
}

double DayPath::Close() const { return ToPrice(CloseTicks()); }

std::int64_t DayPath::CloseTicks() const { return PriceAt(spans_.empty() ? tick_count_ - 1 : spans_.back().end - 1); }

double DayPath::ToPrice(std::int64_t ticks) const {
  // std::round, inline: a tick writes a dozen prices.
  const double scaled = static_cast<double>(ticks) * price_tick_ * price_scale_;
  return std::copysign(static_cast<double>(RoundHalfAway(scaled)), scaled) / price_scale_;
}

md::TickData DayPath::TickAt(std::int64_t n) const {
  assert(n >= 0 && n < tick_count_);
  md::TickData t;
  t.datetime = day_.start + n * kTickInterval;
  t.trading_day = day_.yyyymmdd;
  const std::int64_t j = n / kTicksPerSegment;
  const auto f = static_cast<std::int32_t>(n % kTicksPerSegment);
  MakeTurnover(j);
  const Memo& memo = Recall(j);
  const Segment& segment = memo.vertices;
  const std::int64_t price = PriceIn(segment, UnderlyingOf(j), f);
  t.last_price = ToPrice(price);
  Extremes day_range = memo.row.before;
  if (spans_.empty()) {
    Merge(day_range, SegmentRange(segment, j, 0, f));
  } else {
    MergeCounted(day_range, segment, j, f);
    if (day_range.high < day_range.low) day_range = {price, price};  // before the first counted tick
  }
  t.highest = ToPrice(day_range.high);
  t.lowest = ToPrice(day_range.low);
  const double real_volume = RealVolume(n);
  t.volume = static_cast<std::int32_t>(Lots(real_volume));
  t.open_interest = OpenInterest(t.volume);
  const std::int64_t turnover = TurnoverAt(memo, n);
  t.amount = static_cast<double>(turnover) * price_tick_ * volume_multiple_;
  // Every lot shown was traded at a counted tick so far, so the average lies
  // within the day's range; where every lot traded at an extreme it is that
  // price exactly, not a rounding away from it.
  if (t.volume == 0) {
    t.average = t.last_price;
  } else if (turnover >= day_range.high * t.volume) {
    t.average = t.highest;
  } else if (turnover <= day_range.low * t.volume) {
    t.average = t.lowest;
  } else {
    t.average = t.amount / (t.volume * volume_multiple_);
  }

  const std::uint64_t s = Mix(seed_ ^ Mix(static_cast<std::uint64_t>(n) + 0x2000'0000));
  std::int64_t bid = price - 1;
  std::int64_t ask = price + 1;
  if (Uniform(s, 0) >= 0.15) {  // mostly one tick wide, the last price on either side
    if (Uniform(s, 1) < 0.5) {
      bid = price;
    } else {
      ask = price;
    }
  }
  double* bid_prices[] = {&t.bid_price1, &t.bid_price2, &t.bid_price3, &t.bid_price4, &t.bid_price5};
  double* ask_prices[] = {&t.ask_price1, &t.ask_price2, &t.ask_price3, &t.ask_price4, &t.ask_price5};
  std::int32_t* bid_volumes[] = {&t.bid_volume1, &t.bid_volume2, &t.bid_volume3, &t.bid_volume4, &t.bid_volume5};
  std::int32_t* ask_volumes[] = {&t.ask_volume1, &t.ask_volume2, &t.ask_volume3, &t.ask_volume4, &t.ask_volume5};
  for (std::int64_t k = 0; k < 5; ++k) {
    const std::size_t at = static_cast<std::size_t>(k);
    if (bid - k >= lower_limit_) {
      *bid_prices[at] = ToPrice(bid - k);
      *bid_volumes[at] = static_cast<std::int32_t>((1 + UniformInt(s, 2 + k, depth_)) * lot_);
    }
    if (ask + k <= upper_limit_) {
      *ask_prices[at] = ToPrice(ask + k);
      *ask_volumes[at] = static_cast<std::int32_t>((1 + UniformInt(s, 7 + k, depth_)) * lot_);
    }
  }
  return t;
}

}  // namespace kplib::core
