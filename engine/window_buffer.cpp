#include "engine/window_buffer.h"

#include <unistd.h>

#include <cassert>
#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace DaRar2 {
namespace {

// What the machine can still hand out without swapping: the kernel's own
// estimate, else the free pages.
std::size_t AvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::size_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") return kib * 1024;
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

}  // namespace

WindowBuffer AllocateWindowBuffer(std::int32_t rows, std::int32_t cols) {
  assert(rows > 0 && cols > 0);
  // The product of two 32-bit counts cannot overflow a 64-bit size.
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // calloc succeeds lazily, and writing the rows of a buffer the machine
  // cannot hold would end with the process killed: refuse it first.
  if (count > AvailableBytes() / sizeof(double)) throw std::bad_alloc();
  // calloc hands out fresh pages that are zero already: a long window costs
  // no memory traffic until its rows are written.
  void* values = std::calloc(count, sizeof(double));
  if (values == nullptr) throw std::bad_alloc();
  return WindowBuffer(static_cast<double*>(values));
}

}  // namespace DaRar2
