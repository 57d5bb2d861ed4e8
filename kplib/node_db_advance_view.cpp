/*
 * Applies the merge rule for a position and its four blocks, adding a member to an aggregate or
 * subtracting it again. The position rule runs the block rule on each block, then folds the texts
 * and the instrument link together. Within a block, prices are worked out first from the volumes
 * held before the change, and counts and amounts move afterwards. Subtracting undoes the sums, but
 * the texts ignore the direction, so a text that became "-" stays that way.
 */
#include "kplib/node_db_advance_view.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace kplib {

namespace {

constexpr double kPriceEpsilon = 1e-5;

// Members sum in 64 bits; the 32-bit field then takes the value modulo 2^32,
// which is defined, where a 32-bit sum could overflow.
void AddCount(std::int32_t& dst, std::int32_t src, std::int64_t sign) {
  dst = static_cast<std::int32_t>(static_cast<std::int64_t>(dst) + sign * src);
}

// Empty takes the member's text; texts that disagree become "-", which sticks.
void MergeText(std::string& dst, const std::string& src) {
  if (dst.empty()) {
    dst = src;
  } else if (dst != src && dst != "-") {
    dst = "-";
  }
}

}  // namespace

void NodeDbMerger<future::SubPosition>::Merge(future::SubPosition& dst, const future::SubPosition& src,
                                              bool add) {
  const std::int64_t sign = add ? 1 : -1;
  const std::int64_t c = static_cast<std::int64_t>(src.volume_today) + src.volume_his;
  const std::int64_t d = static_cast<std::int64_t>(dst.volume_today) + dst.volume_his;
  const std::int64_t f = d + sign * c;

  // No volume is left to weigh by, and f is the divisor below, so both prices restart at 0.
  if (f == 0) {
    dst.open_price = 0.0;
    dst.position_price = 0.0;
  } else if (std::fabs(src.open_price) > kPriceEpsilon) {  // false for NaN
    // position_price follows the tests on open_price; its own value is never tested.
    if (std::fabs(dst.open_price) > kPriceEpsilon) {
      const double sc = static_cast<double>(sign * c);
      const double dd = static_cast<double>(d);
      const double ff = static_cast<double>(f);
      // Adding 2 at 110 to 3 at 100 gives (220 + 300) / 5 = 104; subtracting the same 2 gives
      // (-220 + 520) / 3 = 100.
      dst.open_price = (sc * src.open_price + dd * dst.open_price) / ff;
      dst.position_price = (dd * dst.position_price + sc * src.position_price) / ff;
    } else {
      // The aggregate has no usable price (near 0 or NaN), so the member's price replaces it,
      // negated when subtracting.
      dst.open_price = static_cast<double>(sign) * src.open_price;
      dst.position_price = static_cast<double>(sign) * src.position_price;
    }
  }

  // The counts must follow the price step, because d is read from dst's volumes as they stood
  // before the change.
  AddCount(dst.volume_yd, src.volume_yd, sign);
  AddCount(dst.volume_today, src.volume_today, sign);
  AddCount(dst.volume_his, src.volume_his, sign);
  AddCount(dst.core_volume_1, src.core_volume_1, sign);
  AddCount(dst.volume_frozen_today, src.volume_frozen_today, sign);
  AddCount(dst.volume_frozen_his, src.volume_frozen_his, sign);

  const double s = static_cast<double>(sign);
  dst.float_profit += s * src.float_profit;
  dst.position_profit += s * src.position_profit;
  dst.close_profit += s * src.close_profit;
  dst.margin += s * src.margin;
  dst.market_value += s * src.market_value;
  dst.core_amount_1 += s * src.core_amount_1;
  dst.core_amount_2 += s * src.core_amount_2;
}

void NodeDbMerger<future::Position>::Merge(future::Position& dst, const future::Position& src, bool add) {
  NodeDbMerger<future::SubPosition>::Merge(dst.long_a, src.long_a, add);
  NodeDbMerger<future::SubPosition>::Merge(dst.long_b, src.long_b, add);
  NodeDbMerger<future::SubPosition>::Merge(dst.short_a, src.short_a, add);
  NodeDbMerger<future::SubPosition>::Merge(dst.short_b, src.short_b, add);

  MergeText(dst.user_key, src.user_key);
  MergeText(dst.exchange_id, src.exchange_id);
  MergeText(dst.instrument_id, src.instrument_id);
  MergeText(dst.investor_id, src.investor_id);
  MergeText(dst.instrument_link.key, src.instrument_link.key);
  // The aggregate keeps following the members' instrument while they agree.
  if (dst.instrument_link.key != "-") dst.instrument_link.node = src.instrument_link.node;
}

}  // namespace kplib
