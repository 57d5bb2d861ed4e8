#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(darar2, m) {
  m.attr("__version__") = "2.0.1";
}
