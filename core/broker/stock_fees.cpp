#include "core/broker/stock_fees.h"

#include <algorithm>

namespace kplib::core {
namespace {

Cents Charge(Cents amount, ExactRate rate) { return ShareHalfUp(amount, rate.parts, rate.per); }

}  // namespace

Cents StockCommission(Cents amount) { return std::max(kStockMinCommission, Charge(amount, kStockCommissionRate)); }

Cents StampDuty(Cents amount) { return Charge(amount, kStampDutyRate); }

Cents StockFee(Cents amount, bool sell) { return StockCommission(amount) + (sell ? StampDuty(amount) : 0); }

}  // namespace kplib::core
