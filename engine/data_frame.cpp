#include <pybind11/numpy.h>

#include <cassert>
#include <vector>

#include "engine/api_impl.h"

namespace py = pybind11;

namespace DaRar2 {
namespace {

// Stands in for a frame's _constructor_sliced: pandas makes every column and
// row Series through it, and each one comes out tagged like the frame, so
// is_changing can find the window behind a Series.
py::cpp_function TaggingConstructor(py::object saved, py::str key, py::str df_type) {
  return py::cpp_function([saved = std::move(saved), key = std::move(key), df_type = std::move(df_type)](
                              py::args args, py::kwargs kwargs) {
    py::object result = saved(*args, **kwargs);
    result.attr("_key") = key;
    result.attr("_df_type") = df_type;
    return result;
  });
}

}  // namespace

py::object ZvPythonApi::GetDataFrame(const std::string& df_type, const std::string& key, std::int32_t rows,
                                     std::int32_t cols, double* buffer, const py::list& columns, py::object owner) {
  assert(buffer != nullptr && owner);
  py::module_ pandas = py::module_::import("pandas");
  // An array over the buffer itself; with a base object numpy neither copies
  // nor frees the memory, and the owner keeps the window alive.
  const auto row_bytes = static_cast<py::ssize_t>(cols) * static_cast<py::ssize_t>(sizeof(double));
  py::array array(py::dtype::of<double>(), std::vector<py::ssize_t>{rows, cols},
                  std::vector<py::ssize_t>{row_bytes, static_cast<py::ssize_t>(sizeof(double))}, buffer, owner);
  py::object frame = pandas.attr("DataFrame")(array, py::arg("columns") = columns, py::arg("copy") = false);
  frame.attr("_constructor_sliced") = TaggingConstructor(frame.attr("_constructor_sliced"), py::str(key), py::str(df_type));
  frame.attr("_key") = py::str(key);
  frame.attr("_df_type") = py::str(df_type);
  return frame;
}

}  // namespace DaRar2
