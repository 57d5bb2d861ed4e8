#pragma once

// Margin and commission per contract: the instrument's own figures unless the
// account's rate record sets them. The rate record keeps the settings in the
// first numbers of entry 0 of margin_rates and of entries 0, 1, 2 (open,
// close, close today) of commission_rates; NaN means not set.

#include <cstdint>
#include <vector>

#include "kplib/future_records.h"
#include "kplib/md_records.h"

namespace kplib::core {

enum class CommissionKind : std::int32_t { kOpen = 0, kClose = 1, kCloseToday = 2 };

// Margin of one contract; `rate` may be null. Never negative or NaN.
double MarginPerLot(const md::Instrument& instrument, const future::Rate* rate);

// Margin of one option sold (a buyer posts none). The rule of this core:
//   option price x multiple + max(M - out-of-the-money x multiple / 2, M / 2)
// where M is MarginPerLot(option, rate) (an option's own margin figure is its
// underlying's margin per contract) and out-of-the-money is
// max(strike - underlying price, 0) for a call, max(underlying price - strike,
// 0) for a put, 0 when the underlying price is unknown. A NaN option price
// counts as 0. Never negative or NaN.
double OptionSellMarginPerLot(const md::Instrument& option, const future::Rate* rate, double option_price,
                              double underlying_price);

// Commission of one contract for `kind`; `rate` may be null. Never negative or NaN.
double CommissionPerLot(const md::Instrument& instrument, const future::Rate* rate, CommissionKind kind);

// Writes a margin setting into entry 0 of margin_rates (NaN clears it).
void SetMarginSetting(future::Rate& rate, double margin);

// Writes the commission settings (open, close, close today) into entries 0 to
// 2 of commission_rates; a NaN entry is not given and keeps what was set.
void SetCommissionSettings(future::Rate& rate, const std::vector<double>& commissions);

// True for a value a setting may hold: NaN (not set) or a finite number >= 0.
bool ValidSetting(double value);

}  // namespace kplib::core
