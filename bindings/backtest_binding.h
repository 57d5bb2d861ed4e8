#pragma once

// The exception type BacktestFinished with its translator, then the class
// ZvBacktest, registered in this order in `m`.

#include <pybind11/pybind11.h>

namespace DaRar2 {

void BindingBacktest(pybind11::module_& m);

}  // namespace DaRar2
