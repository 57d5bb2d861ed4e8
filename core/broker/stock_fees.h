#pragma once

// What securities trading costs in the local securities simulator:
//   commission  0.025 % of an order's traded amount, on buys and sells
//               alike, at least 5.00 an order
//   stamp duty  0.1 % of a fill's amount, on sells only
// Amounts and fees are whole cents (cents.h): each fee is its rate's exact
// product rounded half up to the cent. A fill pays, as its fee, the
// commission its order owes after it less what the order's earlier fills
// paid (the first fill pays the minimum), plus, for a sell, its stamp duty.
// Every fee is charged once, at its fill.

#include <cstdint>

#include "core/broker/cents.h"

namespace kplib::core {

// A rate as the exact fraction parts / per.
struct ExactRate {
  std::int64_t parts;
  std::int64_t per;
};

inline constexpr ExactRate kStockCommissionRate{25, 100'000};
inline constexpr Cents kStockMinCommission = 500;
inline constexpr ExactRate kStampDutyRate{1, 1'000};

// The commission of an order that traded `amount` (volume x price) in all.
Cents StockCommission(Cents amount);

// The stamp duty of a sell of `amount`.
Cents StampDuty(Cents amount);

// What an order of `amount` costs in one fill: its commission, plus the
// stamp duty for a sell.
Cents StockFee(Cents amount, bool sell);

}  // namespace kplib::core
