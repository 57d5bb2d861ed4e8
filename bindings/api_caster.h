#pragma once

// The argument casters of ZvApi, seen by every file that converts a Python
// object to the engine: a ZvApi object made by __new__ alone fails with
// TypeError at every use, as an argument to another class too.

#include <pybind11/pybind11.h>

#include <memory>

#include "bindings/unmade.h"
#include "engine/api_impl.h"

namespace DaRar2 {
inline constexpr char kMakeWithZvApi[] = "make it with ZvApi(...)";
}  // namespace DaRar2

template <>
class pybind11::detail::type_caster<DaRar2::ZvPythonApi>
    : public DaRar2::RefusingUnmade<DaRar2::ZvPythonApi, type_caster_base<DaRar2::ZvPythonApi>,
                                    DaRar2::kMakeWithZvApi> {};
template <>
class pybind11::detail::type_caster<std::shared_ptr<DaRar2::ZvPythonApi>>
    : public DaRar2::RefusingUnmade<DaRar2::ZvPythonApi,
                                    copyable_holder_caster<DaRar2::ZvPythonApi, std::shared_ptr<DaRar2::ZvPythonApi>>,
                                    DaRar2::kMakeWithZvApi> {};
