#pragma once

// The class ZvMarketMaker, registered in `m`.

#include <pybind11/pybind11.h>

namespace DaRar2 {

void BindingZvMarketMaker(pybind11::module_& m);

}  // namespace DaRar2
