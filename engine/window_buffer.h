#pragma once

// The storage of a tick or K-line window: rows × cols float64 values, row
// after row. It is allocated once and never moved, so numpy and pandas can
// read it in place for as long as its window lives.

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace DaRar2 {

struct FreeWindowBuffer {
  void operator()(double* values) const noexcept { std::free(values); }
};

using WindowBuffer = std::unique_ptr<double[], FreeWindowBuffer>;

// rows × cols zeros (rows, cols > 0). Throws std::bad_alloc, before any
// memory is touched, when the buffer is larger than the memory the machine
// has available, or when it cannot be had.
WindowBuffer AllocateWindowBuffer(std::int32_t rows, std::int32_t cols);

}  // namespace DaRar2
