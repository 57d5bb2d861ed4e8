#pragma once

// ZvAuth (the user's login, shared with the engine) and the helper classes
// ind, zvdatetime and indfunc, whose constructors import the Python module
// of the same name. Each function registers its classes in `m`, in this
// order; pybind11's error when a name or type is already registered.

#include <pybind11/pybind11.h>

namespace DaRar2 {

void RegisterZvAuth(pybind11::module_& m);
void RegisterHelperClasses(pybind11::module_& m);

}  // namespace DaRar2
