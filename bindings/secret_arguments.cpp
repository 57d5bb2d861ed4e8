#include "bindings/secret_arguments.h"

#include <string>

#include "engine/argument_cast.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kInvokedWith[] = "\nInvoked with: ";

std::string TypeShown(const py::handle& value) {
  return "<" + TypeNameOf(value) + ">";
}

// The argument list of a mismatch message, types in place of values; `self`
// left out as the binding library leaves it out for constructors.
std::string ArgumentTypes(const py::args& args, const py::kwargs& kwargs) {
  std::string text;
  for (std::size_t i = 1; i < args.size(); ++i) text += (text.empty() ? "" : ", ") + TypeShown(args[i]);
  if (!kwargs.empty()) {
    text += text.empty() ? "kwargs: " : "; kwargs: ";
    bool first = true;
    for (const auto& [name, value] : kwargs) {
      text += (first ? "" : ", ") + EscapedStr(name) + "=" + TypeShown(value);
      first = false;
    }
  }
  return text;
}

}  // namespace

void HideArgumentValues(const py::handle& cls) {
  py::object original = cls.attr("__init__");
  const std::string doc = py::str(original.attr("__doc__"));
  // The docstring already holds the original signatures.
  py::options options;
  options.disable_function_signatures();
  py::cpp_function init(
      [original](const py::args& args, const py::kwargs& kwargs) -> py::object {
        try {
          return original(*args, **kwargs);
        } catch (py::error_already_set& error) {
          if (!error.matches(PyExc_TypeError)) throw;
          const std::string message = EscapedStr(py::str(error.value()));
          const auto at = message.find(kInvokedWith);
          if (message.find("(): incompatible constructor arguments.") == std::string::npos ||
              at == std::string::npos) {
            throw;
          }
          throw py::type_error(message.substr(0, at + sizeof(kInvokedWith) - 1) + ArgumentTypes(args, kwargs));
        }
      },
      // Named otherwise than __init__: the binding library takes a function
      // of that name for an old-style constructor of its own.
      py::name("init_without_argument_values"), py::is_method(cls), py::doc(doc.c_str()));
  py::setattr(cls, "__init__", init);
}

}  // namespace DaRar2
