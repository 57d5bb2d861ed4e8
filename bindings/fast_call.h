#pragma once

// Functions that a script calls on every step (wait_update, the properties
// of records), called through CPython's own fast conventions rather than
// pybind11's overload dispatch, whose argument tuples and casting cost
// several times the work of such a call. They raise what pybind11 would
// raise: C++ exceptions go through the registered translators.

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

namespace DaRar2 {

// Sets the Python error for the exception being handled, as pybind11's
// dispatch does: the module's translators first, then the global ones.
// Returns null, for the caller to return. Call it only inside a catch block.
inline PyObject* RaiseTranslated() {
  namespace detail = pybind11::detail;
  if (detail::apply_exception_translators(detail::get_local_internals().registered_exception_translators) ||
      detail::apply_exception_translators(detail::get_internals().registered_exception_translators)) {
    return nullptr;
  }
  PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
  return nullptr;
}

// A read-only property whose getter is called with the object alone
// (METH_O). `get` takes the object and returns the value, which is cast as
// pybind11 casts return values.
template <class Get>
pybind11::object FastProperty(const char* name, Get get, const char* doc) {
  namespace py = pybind11;
  // The function's method entry and getter live in a capsule that the
  // function holds, so they last as long as it does.
  struct Getter {
    PyMethodDef def;
    Get get;
  };
  auto made = std::make_unique<Getter>(Getter{{name, nullptr, METH_O, nullptr}, std::move(get)});
  made->def.ml_meth = [](PyObject* capsule, PyObject* self) -> PyObject* {
    try {
      auto* g = static_cast<Getter*>(PyCapsule_GetPointer(capsule, nullptr));
      return py::cast(g->get(py::handle(self))).release().ptr();
    } catch (...) {
      return RaiseTranslated();
    }
  };
  py::capsule owner(made.get(), [](void* p) { delete static_cast<Getter*>(p); });
  Getter* getter = made.release();  // the capsule owns it now
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&getter->def, owner.ptr(), nullptr));
  if (!function) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
      function, py::none(), py::none(), py::str(doc != nullptr ? doc : ""));
}

}  // namespace DaRar2
