#include "bindings/keyword_names.h"

#include <string>

#include "bindings/fast_call.h"
#include "engine/argument_cast.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

// The binding library's dispatch, which the method entry of every function
// it makes names, and which its overloads share.
struct Dispatch : py::cpp_function {
  static PyObject* Call(PyObject* self, PyObject* args, PyObject* kwargs) { return dispatcher(self, args, kwargs); }
  static PyCFunction Entry() { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&dispatcher)); }
};

// Sets TypeError for keyword `name` of the function whose record `self`
// holds; returns null.
PyObject* RefuseName(PyObject* self, PyObject* name) {
  try {
    const auto* record = static_cast<const py::detail::function_record*>(
        PyCapsule_GetPointer(self, py::detail::get_function_record_capsule_name()));
    if (record == nullptr) throw py::error_already_set();
    const std::string function =
        record->is_constructor ? py::str(record->scope.attr("__name__")).cast<std::string>() : record->name;
    PyErr_SetString(PyExc_TypeError, (function + "(): 关键字参数名 \"" + EscapedStr(name) +
                                      "\" 不是有效的文本 (含单独的代理字符).")
                                         .c_str());
    return nullptr;
  } catch (...) {
    return RaiseTranslated();
  }
}

PyObject* DispatchValidNames(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (kwargs != nullptr) {
    Py_ssize_t at = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &at, &name, &value)) {
      // Names are str (CPython sees to that); their UTF-8 is kept once made.
      if (!PyUnicode_Check(name) || PyUnicode_AsUTF8AndSize(name, nullptr) != nullptr) continue;
      PyErr_Clear();
      return RefuseName(self, name);
    }
  }
  return Dispatch::Call(self, args, kwargs);
}

}  // namespace

void RefuseInvalidKeywordNames(const py::handle& function) {
  const py::handle made = py::detail::get_function(function);
  if (!made || !PyCFunction_Check(made.ptr())) return;
  // The entry is read at every call, and held by the function's first record.
  PyMethodDef* entry = reinterpret_cast<PyCFunctionObject*>(made.ptr())->m_ml;
  if (entry->ml_meth != Dispatch::Entry()) return;
  entry->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&DispatchValidNames));
}

}  // namespace DaRar2
