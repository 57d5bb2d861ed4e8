#pragma once

// What securities trading costs in the local securities simulator:
//   commission  0.025 % of an order's traded amount, on buys and sells
//               alike, at least 5.00 an order
//   stamp duty  of a fill's amount, on sells only: 0.1 % on a trade date
//               (at UTC+8) before 2023-08-28, 0.05 % from then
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
inline constexpr ExactRate kHalvedStampDutyRate{1, 2'000};

// The stamp duty rate of a trade at `trade_time` (ns since the epoch).
ExactRate StampDutyRate(std::int64_t trade_time);

// The commission of an order that traded `amount` (volume x price) in all.
Cents StockCommission(Cents amount);

// The stamp duty of a sell of `amount` traded at `trade_time`.
Cents StampDuty(Cents amount, std::int64_t trade_time);

// What an order of `amount` costs in one fill at `trade_time`: its
// commission, plus the stamp duty for a sell.
Cents StockFee(Cents amount, bool sell, std::int64_t trade_time);

}  // namespace kplib::core
