#pragma once

// Keyword names that are no valid text. When no overload of a function takes
// a call's arguments, the binding library writes each keyword name into its
// message as UTF-8 outside its own error handling, so a name holding a lone
// surrogate (as text decoded with surrogateescape may) ends the process.

#include <pybind11/pybind11.h>

namespace DaRar2 {

// Makes `function`, a function or method that the binding library made (as
// read from its class), refuse a call whose keyword names UTF-8 cannot
// encode before the library's dispatch sees it: TypeError naming the
// function and showing the name escaped. Every overload of the function is
// covered, those added later too. Does nothing for any other object, nor a
// second time.
void RefuseInvalidKeywordNames(const pybind11::handle& function);

}  // namespace DaRar2
