#pragma once

// Conversions of the Python arguments that the engine takes as objects. A
// value that does not convert fails with the binding library's conversion
// error (pybind11::cast_error, RuntimeError in Python) whose message names the
// argument, what it accepts and what it got (by type, never by value, which
// may be a secret).

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace DaRar2 {

// Refuses `value` when it is bytes or a bytearray that is not UTF-8: the
// binding library takes its bytes as they are for a text, which Python could
// no longer read back (a key, a name, a message). A str needs no check: it
// is UTF-8 or fails to convert. Throws pybind11::value_error naming argument
// `name` and showing the bytes escaped, only their count for an argument
// that carries a secret; anything else passes.
void RequireUtf8(const pybind11::handle& value, const std::string& name);

// RequireUtf8 over every argument of a call that its function's overload
// has taken, the items of a list, tuple or keyword dict among them too; called
// before the function runs, so nothing of a refused call is stored.
void RequireUtf8Arguments(const pybind11::detail::function_call& call);

// The most items a sequence argument may have. A list of symbols, each a
// quote to subscribe, is far shorter; the limit keeps a length that costs the
// caller nothing (range(10**12)) from making one call reserve or walk it.
inline constexpr std::size_t kMaxSequenceItems = 1'000'000;

// Throws pybind11::value_error naming argument `name`, its length and the
// limit when `length` is over kMaxSequenceItems.
void RequireSequenceLength(std::size_t length, const std::string& name);

// `text`, a str, as UTF-8 with each lone surrogate written as its escape
// ("\udcff"), for messages: what they show must reach Python even when it
// cannot be encoded (a name decoded with surrogateescape, a repr).
std::string EscapedStr(const pybind11::handle& text);

// The qualified name of `value`'s type, as EscapedStr shows it.
std::string TypeNameOf(const pybind11::handle& value);

// The error for argument `name`, which accepts `accepts`, given `value`.
// `to_text` and `to_number` say what the conversion was for, so that a text
// that cannot be encoded and an integer out of range are told as such.
pybind11::cast_error ArgumentCastError(const pybind11::handle& value, const std::string& name,
                                       const std::string& accepts, bool to_text, bool to_number);

// `value` as T, or ArgumentCastError.
template <class T>
T ArgumentAs(const pybind11::handle& value, const std::string& name, const std::string& accepts) {
  if constexpr (std::is_same_v<T, std::string>) RequireUtf8(value, name);
  try {
    return value.cast<T>();
  } catch (const pybind11::cast_error&) {
    throw ArgumentCastError(value, name, accepts, std::is_same_v<T, std::string>, std::is_arithmetic_v<T>);
  }
}

}  // namespace DaRar2
