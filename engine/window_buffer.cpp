#include "engine/window_buffer.h"

#include <cassert>
#include <new>

namespace DaRar2 {

WindowBuffer AllocateWindowBuffer(std::int32_t rows, std::int32_t cols) {
  assert(rows > 0 && cols > 0);
  // calloc hands out fresh pages that are zero already: a long window costs
  // no memory traffic until its rows are written. The product of two 32-bit
  // counts cannot overflow a 64-bit size.
  void* values = std::calloc(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), sizeof(double));
  if (values == nullptr) throw std::bad_alloc();
  return WindowBuffer(static_cast<double*>(values));
}

}  // namespace DaRar2
