#pragma once

// What a securities fill costs in the local securities simulator:
//   commission  0.025 % of the fill's amount, on buys and sells alike, at
//               least 5.00 a fill
//   stamp duty  0.1 % of the fill's amount, on sells only
// Each is rounded to the cent. A fill's fee is its commission plus, for a
// sell, its stamp duty; it is charged once, at the fill.

namespace kplib::core {

inline constexpr double kStockCommissionRate = 0.00025;
inline constexpr double kStockMinCommission = 5.0;
inline constexpr double kStampDutyRate = 0.001;

// The fee of a fill of `amount` (volume x price, > 0).
double StockFee(double amount, bool sell);

}  // namespace kplib::core
