#pragma once

// What securities trading costs in the local securities simulator:
//   commission  0.025 % of an order's traded amount, on buys and sells
//               alike, at least 5.00 an order
//   stamp duty  0.1 % of a fill's amount, on sells only
// Each is rounded to the cent, and so is every sum of them (a fee is cents
// added to cents, which binary doubles do not keep exact). A fill pays, as its fee, the commission its
// order owes after it less what the order's earlier fills paid (the first
// fill pays the minimum), plus, for a sell, its stamp duty. Every fee is
// charged once, at its fill.

namespace kplib::core {

inline constexpr double kStockCommissionRate = 0.00025;
inline constexpr double kStockMinCommission = 5.0;
inline constexpr double kStampDutyRate = 0.001;

// `value` rounded to the cent.
double Cents(double value);

// The commission of an order that traded `amount` (volume x price) in all.
double StockCommission(double amount);

// The stamp duty of a sell of `amount`.
double StampDuty(double amount);

// What an order of `amount` costs in one fill: its commission, plus the
// stamp duty for a sell.
double StockFee(double amount, bool sell);

}  // namespace kplib::core
