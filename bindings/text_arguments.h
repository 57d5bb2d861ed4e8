#pragma once

// The function attribute that checks the text arguments of a call before the
// function runs (see RequireUtf8Arguments). `Class` adds it to every method
// and constructor of the module.

#include <pybind11/pybind11.h>

#include "engine/argument_cast.h"

namespace DaRar2 {
struct Utf8Arguments {};
}  // namespace DaRar2

template <>
struct pybind11::detail::process_attribute<DaRar2::Utf8Arguments>
    : pybind11::detail::process_attribute_default<DaRar2::Utf8Arguments> {
  static void precall(function_call& call) { DaRar2::RequireUtf8Arguments(call); }
};
