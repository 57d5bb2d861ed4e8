#include "core/broker/stock_fees.h"

#include <algorithm>
#include <cmath>

namespace kplib::core {

double Cents(double value) { return std::round(value * 100) / 100; }

double StockCommission(double amount) { return std::max(kStockMinCommission, Cents(amount * kStockCommissionRate)); }

double StampDuty(double amount) { return Cents(amount * kStampDutyRate); }

double StockFee(double amount, bool sell) { return Cents(StockCommission(amount) + (sell ? StampDuty(amount) : 0.0)); }

}  // namespace kplib::core
