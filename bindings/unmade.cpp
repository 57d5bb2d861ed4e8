#include "bindings/unmade.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

newfunc g_base_new = nullptr;

PyTypeObject* InstanceBase() { return reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base); }

PyObject* NewUnlessBase(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (type == InstanceBase()) {
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
    return nullptr;
  }
  return g_base_new(type, args, kwargs);
}

}  // namespace

void RefuseBaseInstances() {
  PyTypeObject* base = InstanceBase();
  // The base is shared by every module of the same binding library version.
  if (base->tp_new == &NewUnlessBase) return;
  g_base_new = base->tp_new;
  base->tp_new = &NewUnlessBase;
  PyType_Modified(base);
}

}  // namespace DaRar2
