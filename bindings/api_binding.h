#pragma once

// The Python class ZvApi over the engine (DaRar2::ZvPythonApi), held by a
// shared pointer. Registered after every record and mapping class, which its
// signatures name. Throws pybind11's error when the name or type is taken.

#include <pybind11/pybind11.h>

namespace DaRar2 {

void RegisterZvApi(pybind11::module_& m);

}  // namespace DaRar2
