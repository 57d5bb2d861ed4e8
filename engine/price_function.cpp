#include "engine/price_function.h"
#include "engine/argument_cast.h"

#include <memory>
#include <utility>

namespace py = pybind11;

namespace DaRar2 {

namespace {

// Holds the user's callable; the reference is dropped with the interpreter
// lock held, whichever thread lets the agent go.
struct PythonCallable {
  py::object function;
  ~PythonCallable() {
    if (!Py_IsInitialized()) {
      function.release();  // the interpreter is gone, and the reference with it
      return;
    }
    py::gil_scoped_acquire lock;
    function = py::object();
  }
};

}  // namespace

kplib::extension::TargetPosAgent::PriceFunction MakePriceFunction(py::object callable) {
  if (callable.is_none()) return {};
  auto held = std::make_shared<PythonCallable>();
  held->function = std::move(callable);
  return [held](kplib::future::Direction direction) {
    py::gil_scoped_acquire lock;
    const char* text = direction == kplib::future::Direction::BUY ? "BUY" : "SELL";
    return ArgumentAs<double>(held->function(text), "price 函数的返回值", "数字");
  };
}

}  // namespace DaRar2
