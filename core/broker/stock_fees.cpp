/*
 * Turns amounts in cents into commission and stamp duty through one rounding helper, picking the
 * stamp duty rate by the trade's date.
 */
#include "core/broker/stock_fees.h"

#include <algorithm>

#include "core/calendar.h"
#include "core/trading_day.h"

namespace kplib::core {
namespace {

Cents Charge(Cents amount, ExactRate rate) { return ShareHalfUp(amount, rate.parts, rate.per); }

constexpr std::int64_t kUtc8 = 8 * 3'600 * kNanoPerSecond;

}  // namespace

ExactRate StampDutyRate(std::int64_t trade_time) {
  static const std::int64_t halved_from = DaysFromCivil(2023, 8, 28);
  // The shift comes before the division, so a trade at 16:00 UTC falls on the next date and can
  // already pay the halved rate.
  return FloorDiv(trade_time + kUtc8, kNanoPerDay) < halved_from ? kStampDutyRate : kHalvedStampDutyRate;
}

Cents StockCommission(Cents amount) { return std::max(kStockMinCommission, Charge(amount, kStockCommissionRate)); }

Cents StampDuty(Cents amount, std::int64_t trade_time) { return Charge(amount, StampDutyRate(trade_time)); }

Cents StockFee(Cents amount, bool sell, std::int64_t trade_time) {
  return StockCommission(amount) + (sell ? StampDuty(amount, trade_time) : 0);
}

}  // namespace kplib::core
