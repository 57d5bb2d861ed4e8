#include "engine/argument_cast.h"

namespace py = pybind11;

namespace DaRar2 {

pybind11::cast_error ArgumentCastError(const py::handle& value, const std::string& name,
                                       const std::string& accepts, bool to_text, bool to_number) {
  std::string got = py::str(py::type::handle_of(value).attr("__qualname__"));
  // Values of the accepted Python type that still do not convert.
  if (to_text && py::isinstance<py::str>(value)) got = "无法按 UTF-8 编码的 str (含单独的代理字符)";
  if (to_number && py::isinstance<py::int_>(value)) got = "超出范围的 int";
  return py::cast_error("参数 " + name + " 应为 " + accepts + ", 收到 " + got + ".");
}

}  // namespace DaRar2
