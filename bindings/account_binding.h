#pragma once

// The account classes: ZvBaseAccount (no constructor; `_account_key`) and the
// six kinds ZvAccount, ZvJx, ZvSim, ZvCtp, ZvRohon and ZvJxStock, registered
// in this order, each kind held by a shared pointer that the engine shares
// and naming ZvBaseAccount as its Python base. Throws pybind11's error when a
// name or type is already registered.

#include <pybind11/pybind11.h>

namespace DaRar2 {

void BindingZvAccount(pybind11::module_& m);

}  // namespace DaRar2
