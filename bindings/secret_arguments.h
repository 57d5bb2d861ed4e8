#pragma once

// Argument-mismatch errors without secrets. When no overload takes the
// arguments, the binding library raises TypeError listing the signatures and,
// after "Invoked with:", the repr of every argument; for a class whose
// constructor takes a password, an auth code or the `auth` text, that list
// would carry the secret into messages and tracebacks.

#include <pybind11/pybind11.h>

namespace DaRar2 {

// Replaces `cls.__init__` by a function with the same docstring that calls it
// and, when no overload matches, raises the same TypeError (same text up to
// "Invoked with: ") with each argument shown by its type only, never by its
// value: a secret may sit in any position when the call is wrong. Every
// other outcome passes through unchanged. Call once, after the constructor
// is defined.
void HideArgumentValues(const pybind11::handle& cls);

}  // namespace DaRar2
