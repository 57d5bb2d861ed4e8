#include "core/broker/stock_fees.h"

#include <algorithm>
#include <cmath>

namespace kplib::core {
namespace {

double Cents(double value) { return std::round(value * 100) / 100; }

}  // namespace

double StockFee(double amount, bool sell) {
  const double commission = std::max(kStockMinCommission, Cents(amount * kStockCommissionRate));
  return sell ? commission + Cents(amount * kStampDutyRate) : commission;
}

}  // namespace kplib::core
