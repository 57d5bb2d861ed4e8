#pragma once

// The class TargetPosTask, registered in `m`.

#include <pybind11/pybind11.h>

namespace DaRar2 {

void BindingTargetPosTask(pybind11::module_& m);

}  // namespace DaRar2
