#pragma once

// The exception type BacktestFinished with its translator, then the class
// ZvBacktest, registered in this order in `m`.

#include <pybind11/pybind11.h>

#include "bindings/unmade.h"
#include "extensions/backtest.h"

namespace DaRar2 {

void BindingBacktest(pybind11::module_& m);

inline constexpr char kMakeBacktest[] = "make it with ZvBacktest(start_dt, end_dt)";

}  // namespace DaRar2

// Seen by every file that converts a ZvBacktest: one made by __new__ alone
// fails with TypeError.
template <>
class pybind11::detail::type_caster<DaRar2::BackTest>
    : public DaRar2::RefusingUnmadeValue<DaRar2::BackTest, DaRar2::kMakeBacktest> {};
