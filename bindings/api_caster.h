#pragma once

// The argument casters of ZvApi, seen by every file that converts a Python
// object to the engine: a ZvApi object made by __new__ alone fails with
// TypeError at every use, as an argument to another class too.

#include <pybind11/pybind11.h>

#include <memory>

#include "bindings/unmade.h"
#include "engine/api_impl.h"
#include "engine/argument_cast.h"

namespace DaRar2 {
inline constexpr char kMakeWithZvApi[] = "make it with ZvApi(...)";
}  // namespace DaRar2

template <>
class pybind11::detail::type_caster<DaRar2::ZvPythonApi>
    : public DaRar2::RefusingUnmadeValue<DaRar2::ZvPythonApi, DaRar2::kMakeWithZvApi> {};
template <>
class pybind11::detail::type_caster<std::shared_ptr<DaRar2::ZvPythonApi>>
    : public DaRar2::RefusingUnmadeShared<DaRar2::ZvPythonApi, DaRar2::kMakeWithZvApi> {};

namespace DaRar2 {

// The engine of the argument `api`: the named cast error for None or for any
// other object than a ZvApi, TypeError for a ZvApi made by __new__ alone.
inline std::shared_ptr<ZvPythonApi> EngineArgument(const pybind11::handle& api) {
  std::shared_ptr<ZvPythonApi> engine = ArgumentAs<std::shared_ptr<ZvPythonApi>>(api, "api", "ZvApi");
  if (!engine) throw ArgumentCastError(api, "api", "ZvApi", false, false);
  return engine;
}

}  // namespace DaRar2
