#include "engine/argument_cast.h"

#include <array>
#include <string_view>

#include "support/common.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

// Arguments whose value no message shows.
constexpr std::array<std::string_view, 3> kSecretArguments = {"password", "auth_code", "auth"};

// A message shows this many bytes of a refused text at most.
constexpr std::size_t kShownBytes = 64;

// Containers inside containers are looked into this deep: a time range is a
// list of pairs, and a deeper one is no text argument of this module.
constexpr int kNestedDepth = 2;

// Whether RequireUtf8Within has anything to look at in `value`.
bool MayHoldBytes(const py::handle& value) {
  PyObject* object = value.ptr();
  return PyBytes_Check(object) || PyByteArray_Check(object) || PyList_Check(object) || PyTuple_Check(object) ||
         PyDict_Check(object);
}

// The name of an item of a keyword dict: its keyword, else `name`.
std::string KeywordOr(const py::handle& key, const std::string& name) {
  if (!PyUnicode_Check(key.ptr())) return name;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
  if (text == nullptr) {
    PyErr_Clear();  // a keyword with a lone surrogate
    return name;
  }
  return std::string(text, static_cast<std::size_t>(size));
}

// Names are made only for what may hold bytes: a list of many texts costs
// no more than the conversion that follows.
void RequireUtf8Within(const py::handle& value, const std::string& name, int depth) {
  if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
    RequireUtf8(value, name);
    return;
  }
  if (depth == kNestedDepth) return;
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
    std::size_t i = 0;
    for (const py::handle item : value) {
      if (MayHoldBytes(item)) RequireUtf8Within(item, name + "[" + std::to_string(i) + "]", depth + 1);
      ++i;
    }
  } else if (PyDict_Check(value.ptr())) {
    for (const auto& [key, item] : py::reinterpret_borrow<py::dict>(value)) {
      if (MayHoldBytes(item)) RequireUtf8Within(item, KeywordOr(key, name), depth + 1);
    }
  }
}

}  // namespace

void RequireUtf8(const py::handle& value, const std::string& name) {
  std::string_view bytes;
  if (PyBytes_Check(value.ptr())) {
    bytes = std::string_view(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
  } else if (PyByteArray_Check(value.ptr())) {
    bytes = std::string_view(PyByteArray_AS_STRING(value.ptr()),
                             static_cast<std::size_t>(PyByteArray_GET_SIZE(value.ptr())));
  } else {
    return;
  }
  if (IsUtf8(bytes)) return;
  const std::string kind = TypeNameOf(value);
  bool secret = false;
  for (const std::string_view secret_name : kSecretArguments) secret = secret || name == secret_name;
  const std::string count = std::to_string(bytes.size()) + " 字节";
  std::string got;
  if (secret) {
    got = "不是 UTF-8 的 " + kind + " (" + count + ", 不显示)";
  } else if (bytes.size() > kShownBytes) {
    got = kind + " \"" + ShownText(std::string(bytes.substr(0, kShownBytes))) + "...\" (共 " + count + ")";
  } else {
    got = kind + " \"" + ShownText(std::string(bytes)) + "\"";
  }
  throw py::value_error("参数 " + name + " 应为 UTF-8 文本, 收到 " + got + ".");
}

void RequireUtf8Arguments(const py::detail::function_call& call) {
  const auto& names = call.func.args;
  // A method's first argument is self, or for a constructor no Python object at all.
  const std::size_t first = call.func.is_method ? 1 : 0;
  for (std::size_t i = first; i < call.args.size(); ++i) {
    // Most calls hold no bytes: they pay one type check an argument.
    if (!MayHoldBytes(call.args[i])) continue;
    // Unnamed arguments are numbered as the caller counts them, self left out.
    std::string name;
    if (i < names.size() && names[i].name != nullptr) {
      name = names[i].name;
    } else {
      // Appended, not "#" + text: GCC 12 at -O3 warns falsely on the latter (-Wrestrict).
      name = "#";
      name += std::to_string(i - first + 1);
    }
    // The keyword dict of a function that takes any keywords is no level of
    // nesting: each of its items is an argument of its own.
    if (call.func.has_kwargs && i + 1 == call.args.size() && PyDict_Check(call.args[i].ptr())) {
      for (const auto& [key, item] : py::reinterpret_borrow<py::dict>(call.args[i])) {
        if (MayHoldBytes(item)) RequireUtf8Within(item, KeywordOr(key, name), 0);
      }
    } else {
      RequireUtf8Within(call.args[i], name, 0);
    }
  }
}

void RequireSequenceLength(std::size_t length, const std::string& name) {
  if (length <= kMaxSequenceItems) return;
  throw py::value_error("参数 " + name + " 最多 " + std::to_string(kMaxSequenceItems) + " 项, 收到 " +
                        std::to_string(length) + " 项.");
}

std::string EscapedStr(const py::handle& text) {
  const auto bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::string TypeNameOf(const py::handle& value) {
  return EscapedStr(py::str(py::type::handle_of(value).attr("__qualname__")));
}

pybind11::cast_error ArgumentCastError(const py::handle& value, const std::string& name,
                                       const std::string& accepts, bool to_text, bool to_number) {
  std::string got = TypeNameOf(value);
  // Values of the accepted Python type that still do not convert.
  if (to_text && py::isinstance<py::str>(value)) got = "无法按 UTF-8 编码的 str (含单独的代理字符)";
  if (to_number && py::isinstance<py::int_>(value)) got = "超出范围的 int";
  return py::cast_error("参数 " + name + " 应为 " + accepts + ", 收到 " + got + ".");
}

}  // namespace DaRar2
