#pragma once

// Conversions of the Python arguments that the engine takes as objects. A
// value that does not convert fails with the binding library's conversion
// error (pybind11::cast_error, RuntimeError in Python) whose message names the
// argument, what it accepts and what it got (by type, never by value, which
// may be a secret).

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>

namespace DaRar2 {

// The error for argument `name`, which accepts `accepts`, given `value`.
// `to_text` and `to_number` say what the conversion was for, so that a text
// that cannot be encoded and an integer out of range are told as such.
pybind11::cast_error ArgumentCastError(const pybind11::handle& value, const std::string& name,
                                       const std::string& accepts, bool to_text, bool to_number);

// `value` as T, or ArgumentCastError.
template <class T>
T ArgumentAs(const pybind11::handle& value, const std::string& name, const std::string& accepts) {
  try {
    return value.cast<T>();
  } catch (const pybind11::cast_error&) {
    throw ArgumentCastError(value, name, accepts, std::is_same_v<T, std::string>, std::is_arithmetic_v<T>);
  }
}

}  // namespace DaRar2
