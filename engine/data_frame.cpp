#include <pybind11/eval.h>
#include <pybind11/numpy.h>

#include <atomic>
#include <cassert>
#include <mutex>
#include <vector>

#include "engine/api_impl.h"

namespace py = pybind11;

namespace DaRar2 {
namespace {

// pandas' own subclassing protocol: a frame class whose sliced class is a
// tagged Series, both listing the tags in _metadata, so every column and row
// that pandas slices out of a frame comes out tagged like it. The protocol
// holds across pandas 2.1 to 2.3, unlike a per-frame _constructor_sliced,
// which pandas 2.2 skips for row Series. What pandas derives from either (a
// copy, a slice of rows, arithmetic) is plain, as it has no window to follow.
// The class names are those that is_changing tells frames apart by; both
// pickle as plain pandas objects, which load without darar2.
constexpr const char* kClassesCode = R"(
import pandas

def _plain_frame(*args, **kwargs):
    return pandas.DataFrame(*args, **kwargs)

def _plain_series(*args, **kwargs):
    return pandas.Series(*args, **kwargs)

class Series(pandas.Series):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return _plain_series

    def __reduce__(self):
        return pandas.Series, (self.to_numpy(), self.index, self.dtype, self.name)

class DataFrame(pandas.DataFrame):
    _metadata = ["_key", "_df_type"]

    @property
    def _constructor(self):
        return _plain_frame

    @property
    def _constructor_sliced(self):
        return Series

    def __reduce__(self):
        return pandas.DataFrame, (self.to_numpy(), self.index, self.columns)

Series.__module__ = DataFrame.__module__ = "darar2"
)";

// The frame class, made at the first call; kept for the interpreter's life
// (never released, so nothing runs after the interpreter has gone).
py::handle FrameClass() {
  static PyObject* frame_class = nullptr;
  if (frame_class == nullptr) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "darar2";
    py::exec(kClassesCode, scope);
    frame_class = scope["DataFrame"].ptr();
    Py_INCREF(frame_class);
  }
  return frame_class;
}

// Makes what every frame needs, once, whatever the threads. pybind11 keeps
// numpy's C API in a function-local static whose initialiser imports numpy,
// and an import lets other threads run: one that reached that static's guard
// would block there holding the interpreter lock, which the import then never
// gets back. So the first frames are prepared behind a lock of our own, taken
// without the interpreter lock: a thread waits its turn without holding it.
void PrepareFrames() {
  static std::atomic<bool> ready{false};
  static std::mutex mutex;
  if (ready.load(std::memory_order_acquire)) return;
  std::unique_lock lock(mutex, std::defer_lock);
  {
    py::gil_scoped_release release;
    lock.lock();
  }
  if (ready.load(std::memory_order_relaxed)) return;
  py::dtype::of<double>();
  FrameClass();
  ready.store(true, std::memory_order_release);
}

}  // namespace

py::object ZvPythonApi::GetDataFrame(const std::string& df_type, const std::string& key, std::int32_t rows,
                                     std::int32_t cols, double* buffer, const py::list& columns, py::object owner) {
  assert(buffer != nullptr && owner);
  PrepareFrames();
  // An array over the buffer itself; with a base object numpy neither copies
  // nor frees the memory, and the owner keeps the window alive.
  const auto row_bytes = static_cast<py::ssize_t>(cols) * static_cast<py::ssize_t>(sizeof(double));
  py::array array(py::dtype::of<double>(), std::vector<py::ssize_t>{rows, cols},
                  std::vector<py::ssize_t>{row_bytes, static_cast<py::ssize_t>(sizeof(double))}, buffer, owner);
  py::object frame = FrameClass()(array, py::arg("columns") = columns, py::arg("copy") = false);
  frame.attr("_key") = py::str(key);
  frame.attr("_df_type") = py::str(df_type);
  return frame;
}

}  // namespace DaRar2
