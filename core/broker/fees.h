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

// Margin of one option sold (a buyer posts none): OptionSellMargin
// (option_value.h) at `option_price` and the underlying's last price, with
// the account's margin setting for the option as M where it is set, else the
// underlying's margin per contract (the option's own margin figure is what
// the quote shows one lot sold needs, not M). A null `underlying` counts as
// an M of 0 and an unknown price. Never negative or NaN.
double OptionSellMarginPerLot(const md::Instrument& option, const future::Rate* rate, double option_price,
                              const md::Instrument* underlying);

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
