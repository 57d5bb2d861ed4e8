#include "bindings/unmade.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

newfunc g_base_new = nullptr;

// The binding library's allocation throws through the interpreter, which
// ends the process, for a type without a registered class among its bases.
PyObject* NewOfRegistered(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (py::detail::all_type_info(type).empty()) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: no class of the module is among its bases",
                 type->tp_name);
    return nullptr;
  }
  return g_base_new(type, args, kwargs);
}

// Gives `type` and each class derived from it that still has the base's
// allocation NewOfRegistered: a class copies its base's slot when made, and
// `__new__` refuses a class whose slot differs from that of the class that
// defines it.
void UseNewOfRegistered(PyTypeObject* type) {
  if (type->tp_new == g_base_new) {
    type->tp_new = &NewOfRegistered;
    PyType_Modified(type);
  }
  const py::list derived = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)).attr("__subclasses__")();
  for (const py::handle sub : derived) UseNewOfRegistered(reinterpret_cast<PyTypeObject*>(sub.ptr()));
}

}  // namespace

void RefuseBaseInstances() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  // The base is shared by every module built with the same binding library.
  if (base->tp_new == &NewOfRegistered) return;
  g_base_new = base->tp_new;
  UseNewOfRegistered(base);
}

}  // namespace DaRar2
