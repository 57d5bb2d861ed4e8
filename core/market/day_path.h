#pragma once

// One instrument's prices over one trading day, every tick computable on its
// own. The day is cut into two-minute segments whose end points are the fair
// price at the knots, clamped inside the limit prices around the settlement
// the day stands on; inside a segment the price runs through 25 vertices,
// two of which are the segment's high and low. So the extremes of any run of
// ticks come from the vertices alone, and the day's high, low and turnover
// up to a tick come from per-segment prefixes, the turnover's filled as far
// as a quote asks. An option's price is its intrinsic value at its
// underlying's price of the same tick plus a time value that runs between
// its vertices and is never negative. Volume is the closed form at the knots
// and straight between them, strictly growing over the counted ticks; open
// interest moves with the lots shown after the opening auction, from the
// level the day opens with to the one the next day opens with, each lot
// moving it by one at most. Turnover sums each tick's
// price times the lots the shown volume adds there, so the average price
// lies within the day's range.
//
// Prices are counted in price ticks. A tick index n counts half seconds from
// the day's start, 0 <= n < TickCount().
//
// A path may count only some ticks (a replay counts those inside the
// instrument's trading periods): then the day's open, high, low, volume,
// turnover and open interest come from the counted ticks alone, and trading
// starts from nothing at the first of them. Prices are the same either way.

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/market/price_model.h"
#include "core/trading_day.h"
#include "kplib/md_records.h"

namespace kplib::core {

class DayPath;

inline constexpr std::int64_t kTickInterval = kNanoPerSecond / 2;

// How actively a contract trades on trading date `date`, relative to its
// product's main contract: its volume and the open interest it draws to
// scale by it.
double ActivityOn(const PriceModel& model, std::int64_t date);

// What a day's path stands on besides its model and its day. The path
// keeps inside the limits around `pre_settlement`, and an option's stays
// at or above its intrinsic value against its underlying's path.
struct PathBasis {
  // The settlement price of the day before, in price ticks; 0: the
  // model's own price at the day's start (live, the day's settlement).
  std::int64_t pre_settlement = 0;
  // Options: the underlying's `pre_settlement` (its price ticks, 0: its
  // own), which the limit width stands on, and its path of the same day,
  // read while constructing only.
  std::int64_t underlying_settlement = 0;
  const DayPath* underlying = nullptr;
  // The open interest the day opens with, and the one the next day opens
  // with, at which this day closes. They differ by TradedAfterOpening at
  // most: a lot traded changes open interest by one at most.
  std::int32_t open_interest = 0;
  std::int32_t next_open_interest = 0;
};

class alignas(64) DayPath {
 public:
  struct Extremes {
    std::int64_t high = 0;
    std::int64_t low = 0;
  };

  // Tick index ranges [first, end), in order and apart.
  using TickSpans = std::vector<std::pair<std::int64_t, std::int64_t>>;

  using Basis = PathBasis;

  // A path of no day, which matches no day's date.
  DayPath();
  // `model` must be a kOwn or kOption model (an option's needs
  // `basis.underlying`). `counted`: the ticks that trade (cut to the day);
  // none counts every tick.
  DayPath(const PriceModel& model, const TradingDay& day, const TickSpans& counted = {}, const Basis& basis = {});

  // The last price of the counted ticks of the path these arguments make
  // (`basis.underlying` not needed), made from its last segment alone: a
  // fraction of the cost of the path.
  static std::int64_t LastPrice(const PriceModel& model, const TradingDay& day, const TickSpans& counted,
                                const Basis& basis);
  // The lots the counted ticks of that day show traded after its opening
  // auction (its first counted tick), or up to two fewer: made from the
  // volume at the ends of its trading periods alone, a microsecond or two.
  static std::int64_t TradedAfterOpening(const PriceModel& model, const TradingDay& day, const TickSpans& counted);

  const TradingDay& day() const { return day_; }
  std::int64_t TickCount() const { return tick_count_; }

  // The tick index of `time` (on the tick grid, inside the day).
  std::int64_t IndexOf(std::int64_t time) const;

  std::int64_t PreSettlement() const { return pre_settlement_; }
  // Options: the underlying's pre-settlement, in money; NaN otherwise.
  double UnderlyingPreSettlement() const { return underlying_pre_settlement_; }
  std::int64_t UpperLimit() const { return upper_limit_; }
  std::int64_t LowerLimit() const { return lower_limit_; }
  std::int32_t PreOpenInterest() const { return pre_open_interest_; }

  // The first and the last price of the day's counted ticks, in money.
  double Open() const;
  double Close() const;
  // The last price of the day's counted ticks, in price ticks.
  std::int64_t CloseTicks() const;
  // The last price of the trading day before, in money, as its owner told
  // it (the path cannot make another day's); NaN until then.
  double PreClose() const { return pre_close_; }
  void SetPreClose(double price) { pre_close_ = price; }

  std::int64_t PriceAt(std::int64_t n) const;
  // Traded at the counted ticks up to `n`, the opening auction (at the first)
  // included.
  std::int32_t VolumeAt(std::int64_t n) const;
  double AmountAt(std::int64_t n) const;
  // Open interest after the tick `n`: the day's opening level up to the
  // first counted tick (n = -1: before the day's first tick), the next
  // trading day's at the last, and between them in step with the lots shown.
  std::int32_t OpenInterestAt(std::int64_t n) const;

  // High and low of the counted ticks from `first` to `last`, both
  // inclusive; high below low when none of them counts.
  Extremes Range(std::int64_t first, std::int64_t last) const;

  // The full tick at `n`: prices in money, its day fields over the counted
  // ticks up to it, five book levels around the last price (levels beyond
  // the limits stay NaN and 0).
  md::TickData TickAt(std::int64_t n) const;

  // A price in money: `ticks` price ticks, rounded to the price's decimals.
  double ToPrice(std::int64_t ticks) const;

 private:
  static constexpr std::int32_t kTicksPerSegment = 240;
  static constexpr std::int32_t kVertices = 25;

  // A segment's vertices as offsets from its first: half the room of full
  // prices, so that the memo of a segment fits in three cache lines.
  struct Segment {
    std::int64_t base = 0;
    std::array<std::int32_t, kVertices> offsets{};
    std::int64_t operator[](std::size_t i) const { return base + offsets[i]; }
  };

  // What a tick inside one segment reads of the day's tables, in one cache
  // line: a market tick reads one row per instrument, and with hundreds of
  // instruments separate tables would cost a miss each.
  struct alignas(64) SegmentRow {
    std::int64_t start = 0;   // the knot at its start (price ticks)
    std::int64_t end = 0;     // the knot at its end
    Extremes bounds;          // its own high and low
    Extremes before;          // high and low over the segments before it
    std::int64_t turnover = 0;  // price ticks times lots shown, before its first tick
    double volume = 0.0;      // real volume at its start
  };

  // A run of counted ticks, and what the volume reads of it: the real
  // volume at a tick from `first` up to the next run's is `shift` plus the
  // uncounted day's at that tick, or at `end` - 1 once past it.
  struct Span {
    std::int64_t first = 0;
    std::int64_t end = 0;
    double shift = 0.0;
  };

  // A path's setup without its rows and volumes: enough for LastPrice.
  enum class Extent { kBare, kWhole };
  DayPath(const PriceModel& model, const TradingDay& day, const TickSpans& counted, const Basis& basis, Extent extent);
  // The day, its seed and its counted ticks: what the volume needs.
  void SetDay(const PriceModel& model, const TradingDay& day, const TickSpans& counted);
  // The volume at the knots and over the counted ticks: at every knot, or
  // at those the day's first and last counted ticks and the ends of its
  // runs read (enough for the day's totals, not for its ticks).
  enum class Knots { kAll, kEnds };
  void MakeVolume(const PriceModel& model, Knots knots);
  // Limits inward from `pre_settlement` (an exchange's futures rule), or to
  // the nearest tick with halves up (the stock exchanges' rule).
  void SetLimits(std::int64_t pre_settlement, bool half_up);
  // The knot `k` of the day (0 at its start) from its fair price, inside
  // the limits and at or above `floor`.
  std::int64_t Knot(double fair, std::int64_t k, std::int64_t floor = 0) const;
  // Segment `segment`'s knots and bounds from lone fair prices (a bare
  // path); an option's knots kept at or above the intrinsic value at the
  // knots of `underlying`, the same day's row.
  SegmentRow BareRow(const PriceModel& model, std::int64_t segment, const SegmentRow* underlying = nullptr) const;
  // Options: the intrinsic value, in the option's price ticks rounded up,
  // at an underlying price in its own price ticks.
  std::int64_t Intrinsic(std::int64_t underlying) const;
  // The price at tick `f` of a segment with vertices `v`: an option's kept
  // at or above its intrinsic value at the underlying's price there, whose
  // segment has vertices `*underlying` (null: not an option).
  std::int64_t PriceIn(const Segment& v, const Segment* underlying, std::int32_t f) const;
  // The underlying's vertices of `segment` (an option's full path); null
  // otherwise.
  const Segment* UnderlyingOf(std::int64_t segment) const {
    return underlying_vertices_.empty() ? nullptr : &underlying_vertices_[static_cast<std::size_t>(segment)];
  }
  std::uint64_t SegmentSeed(std::int64_t segment) const;
  Extremes Bounds(std::int64_t start, std::int64_t end, std::int64_t segment) const;
  struct Memo;
  // The row and vertices of `segment`, from the memo when they are there.
  const Memo& Recall(std::int64_t segment) const;
  const Segment& Vertices(std::int64_t segment) const { return Recall(segment).vertices; }
  Segment MakeVertices(std::int64_t segment) const {
    return MakeVertices(rows_[static_cast<std::size_t>(segment)], segment, UnderlyingOf(segment));
  }
  // An option's vertices stand at or above the intrinsic value at the
  // vertices of `underlying`, and its row's bounds are its prices' extremes.
  Segment MakeVertices(const SegmentRow& row, std::int64_t segment, const Segment* underlying) const;
  Extremes SegmentRange(const Segment& vertices, std::int64_t segment, std::int32_t first, std::int32_t last) const;
  // Range over every tick from `first` to `last`.
  Extremes WholeRange(std::int64_t first, std::int64_t last) const;
  // Merges into `into` the counted ticks of segment `segment` up to its tick `f`.
  void MergeCounted(Extremes& into, const Segment& vertices, std::int64_t segment, std::int32_t f) const;
  // The span holding `n` or, between spans, the one before; null before the first.
  const Span* SpanAt(std::int64_t n) const;
  // What the day trades up to `n` if every tick counts: the closed form at
  // the knots, straight between them, so a segment's ticks cost a product
  // each and read the same values however they are asked.
  double WholeVolume(std::int64_t n) const;
  double KnotVolume(std::int64_t segment, std::int32_t f) const {
    assert(static_cast<std::size_t>(segment) + 1 < knot_volume_.size());
    const double at = knot_volume_[static_cast<std::size_t>(segment)];
    return at + (knot_volume_[static_cast<std::size_t>(segment) + 1] - at) * kSegmentShares[static_cast<std::size_t>(f)];
  }
  // f / kTicksPerSegment for each tick f of a segment.
  static constexpr auto kSegmentShares = [] {
    std::array<double, kTicksPerSegment> shares{};
    for (std::int32_t f = 0; f < kTicksPerSegment; ++f) shares[static_cast<std::size_t>(f)] = f / static_cast<double>(kTicksPerSegment);
    return shares;
  }();
  double RealVolume(std::int64_t n) const;
  // The shown volume at tick `n`: none before the first.
  std::int64_t ShownVolume(std::int64_t n) const;
  // Turnover (price ticks times lots) the ticks of a segment add, summed so
  // far: each tick is priced once, however many quotes read the segment.
  struct RunningTurnover {
    std::int32_t f = -1;     // the segment's last tick summed
    std::int64_t shown = 0;  // the shown volume there
    std::int64_t sum = 0;
  };
  // Extends `running` over segment `segment` up to its tick `to`;
  // `vertices`: the segment's, or null to make them if a lot is shown.
  void AddTurnover(std::int64_t segment, const Segment* vertices, RunningTurnover& running, std::int32_t to) const;
  // Fills the rows' turnover prefixes up to segment `segment`: only quotes
  // read turnover, up to the tick they show, and a path made for its bars
  // alone should not pay for it.
  void MakeTurnover(std::int64_t segment) const;
  // The turnover up to tick `n`, from the memo of its segment.
  std::int64_t TurnoverAt(const Memo& memo, std::int64_t n) const;
  // Open interest once `shown` lots are shown.
  std::int32_t OpenInterest(std::int64_t shown) const;

  // What every tick reads comes first and together, in four cache lines (the
  // model's few values copied in), so a tick of one instrument touches few.
  TradingDay day_;
  std::uint64_t seed_ = 0;
  double price_scale_ = 1.0;  // 10 to the price's decimals
  double price_tick_ = 1.0;
  double volume_multiple_ = 1.0;
  std::int64_t upper_limit_ = 0;
  std::int64_t lower_limit_ = 0;
  std::int64_t pre_settlement_ = 0;
  std::int64_t depth_ = 2;  // usual book volume of a level, in lots
  std::int32_t lot_ = 1;
  std::int32_t pre_open_interest_ = 0;
  // Volume: opening auction plus the integral of rate * (1 + sum of sines),
  // at each knot (one more than the segments).
  double opening_volume_ = 0.0;
  std::vector<double> knot_volume_;
  mutable double open_ = NAN;  // made at the first ask
  double pre_close_ = NAN;
  // Open interest: from the day's level to the next day's over the lots
  // the counted ticks show after the opening auction.
  std::int32_t next_open_interest_ = 0;
  std::int64_t shown_at_opening_ = 0;
  std::int64_t traded_after_opening_ = 0;
  // How the limits stand around the pre-settlement price: a share of it, or
  // (options) a width in price ticks.
  double limit_ratio_ = 0.0;
  std::int64_t limit_width_ = -1;
  // Knots: the day's first, and what they keep to.
  std::int64_t first_knot_ = 0;
  double gap_ = 1.0;  // the opening's move from the fair price
  std::int64_t knot_floor_ = 0;
  std::int64_t knot_ceiling_ = 0;
  // Options: the underlying's vertices of each segment, the strike price
  // in the option's price ticks, and the underlying's tick in them.
  std::vector<Segment> underlying_vertices_;
  double strike_ticks_ = 0.0;
  double underlying_scale_ = 1.0;
  double underlying_pre_settlement_ = NAN;
  bool option_ = false;
  bool call_ = true;
  // The last segments whose vertices were made, one per parity: a tick, its
  // quote and the bar holding it read the same segment (a bar may cross into
  // the next), and making the vertices costs more than all the rest. The
  // values are pure functions of the segment, so the memo changes no result;
  // like the generator that keeps the paths, it is for one thread. A copy of
  // the segment's row sits with them, so a tick reads nothing outside the
  // path's own few lines.
  struct alignas(64) Memo {
    SegmentRow row;
    Segment vertices;
    std::int64_t segment = -1;
    // The segment's turnover, summed up to the last tick a quote read.
    mutable RunningTurnover turnover;
  };
  mutable std::array<Memo, 2> memo_;

  std::unique_ptr<SegmentRow[]> rows_;  // one a segment; `before` over the counted ticks
  std::vector<Span> spans_;             // the counted ticks; empty: all
  bool rows_made_ = false;              // every row is filled in
  mutable std::int64_t turnover_made_ = 0;  // rows whose turnover prefix is filled in
  std::int64_t tick_count_ = 0;
  std::int64_t swing_ = 1;  // largest excursion of a segment beyond its end points
};

}  // namespace kplib::core
