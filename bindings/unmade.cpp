#include "bindings/unmade.h"

#include <string>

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

PyObject* ClassOf(PyObject* self, void*) {
  Py_INCREF(Py_TYPE(self));
  return reinterpret_cast<PyObject*>(Py_TYPE(self));
}

int RefuseOtherClass(PyObject* self, PyObject* value, void*) {
  if (value == reinterpret_cast<PyObject*>(Py_TYPE(self))) return 0;
  // Not PyErr_Format, whose format must be ASCII.
  const std::string message = std::string("不能给 ") + Py_TYPE(self)->tp_name + " 对象的 __class__ " +
                              (value == nullptr ? "删除" : "赋值另一个类") +
                              ": 它持有的 C++ 值只属于它自己的类.";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return -1;
}

PyGetSetDef g_class_member = {"__class__", &ClassOf, &RefuseOtherClass, "the object's class", nullptr};

}  // namespace

void RefuseClassAssignment(PyTypeObject* type) {
  // Found before object's own `__class__`, which the class's lookup reaches last.
  const auto member = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &g_class_member));
  if (!member || PyDict_SetItemString(type->tp_dict, "__class__", member.ptr()) != 0) throw py::error_already_set();
  PyType_Modified(type);
}

void RefuseBaseInstances() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  // The base is shared by every module built with the same binding library.
  if (base->tp_new == &NewOfRegistered) return;
  g_base_new = base->tp_new;
  UseNewOfRegistered(base);
}

}  // namespace DaRar2
