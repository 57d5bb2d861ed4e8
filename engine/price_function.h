#pragma once

// The price function of a target-position agent made from a Python callable.

#include <pybind11/pybind11.h>

#include "core/extension/target_pos_agent.h"

namespace DaRar2 {

// Empty for None. Otherwise it holds a reference to `callable` and, for each
// price asked, calls it with "BUY" (buy direction) or "SELL" and returns the
// result as a float. It takes the interpreter lock itself, so it may be
// called from any thread. The callable's exception leaves as
// pybind11::error_already_set, a result that is no number as
// pybind11::cast_error.
kplib::extension::TargetPosAgent::PriceFunction MakePriceFunction(pybind11::object callable);

}  // namespace DaRar2
