#pragma once

// A tick window: the newest ticks of one symbol as a fixed number of rows of
// 30 float64 values in one buffer that never moves, so that pandas reads it
// in place. Row r holds the tick of id last_id - data_length + 1 + r. The
// window changes only in Slide (the first fill and every wait_update), on the
// Python thread; it reads the core's series tree and never writes it.

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <memory>

#include "engine/window_buffer.h"
#include "kplib/series.h"

// Hidden, as pybind11's own types are: it holds a Python list.
class __attribute__((visibility("hidden"))) TickWrapper {
 public:
  static constexpr std::int32_t kColumns = 30;
  static const std::array<const char*, kColumns> kColumnNames;

  // A window of `data_length` (> 0) rows of zeros, last_id -1, no series.
  // Needs the interpreter lock (`columns` is a Python list), also when it is
  // destroyed. Throws std::bad_alloc when the buffer cannot be had.
  explicit TickWrapper(std::int32_t data_length);
  TickWrapper(const TickWrapper&) = delete;
  TickWrapper& operator=(const TickWrapper&) = delete;

  // Brings the window up to the newest tick of `series`: keeps the rows still
  // in range with one move and writes only the ticks it has not seen. Does
  // nothing without a series, or when the newest id is not above last_id
  // (a series that went back leaves the window as it is).
  void Slide();

  // Writes the rows of the ids from_id to to_id (none when to_id < from_id),
  // row index id - start_id, every index inside the window: the id, then the
  // tick's values as the record holds them, or 0.0 where the id has no tick.
  void UpdateData(std::int32_t from_id, std::int32_t start_id, std::int32_t to_id);

  std::int32_t data_length;
  std::int32_t last_id = -1;
  pybind11::list columns;
  DaRar2::WindowBuffer data;
  std::shared_ptr<kplib::SeriesEntry> series;
  // The series' change_counter at the last RefreshWindow; -1 before it.
  std::int64_t refreshed_at = -1;
};
