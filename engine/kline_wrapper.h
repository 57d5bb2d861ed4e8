#pragma once

// A K-line window: the newest bars of one symbol and bar duration as a fixed
// number of rows of 10 float64 values in one buffer that never moves, so that
// pandas reads it in place. Row r holds the bar of id
// last_id - data_length + 1 + r. Every refresh (RunOnce: the first fill and
// every wait_update) rewrites all rows, since the newest bar is revised while
// it is open, and records how the last bar changed. Python thread only; the
// series tree is read, never written.

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/window_buffer.h"
#include "kplib/series.h"

// Hidden, as pybind11's own types are: it holds a Python list.
class __attribute__((visibility("hidden"))) KlineWrapper {
 public:
  static constexpr std::int32_t kColumns = 10;
  static const std::array<const char*, kColumns> kColumnNames;

  // A window of bars of `duration` seconds with `data_length` (> 0) rows of
  // zeros, last_id -1, updated false, every change entry (false, 0.0), no
  // series. Needs the interpreter lock (`columns` is a Python list), also when
  // it is destroyed. Throws std::bad_alloc when the buffer cannot be had.
  KlineWrapper(std::int32_t duration, std::int32_t data_length);
  KlineWrapper(const KlineWrapper&) = delete;
  KlineWrapper& operator=(const KlineWrapper&) = delete;

  // Without a series, nothing changes. Otherwise rewrites every row for the
  // series' newest id (also when it went back): id, the bar's values or 0.0
  // where the id has no bar, and `duration`; sets `updated` to whether the
  // newest id moved and the change flags of the last bar.
  void RunOnce();

  // Answers as a rebuild that found nothing new: `updated` false and every
  // change flag false; the rows stay. For a step in which the series did not
  // change, so that no change is reported twice.
  void MarkUnchanged();

  std::int32_t duration;  // seconds
  std::int32_t data_length;
  std::int32_t last_id = -1;
  bool updated = false;
  // The last bar at the last rebuild, column name to (changed, value), for
  // "datetime", "open", "high", "low", "close", "volume", "open_oi",
  // "close_oi" and "duration". "datetime" is never touched: it stays
  // (false, 0.0).
  std::map<std::string, std::pair<bool, double>> column_changes;
  pybind11::list columns;
  DaRar2::WindowBuffer data;
  std::shared_ptr<kplib::SeriesEntry> series;
  // The series' change_counter at the last RefreshWindow; -1 before it.
  std::int64_t refreshed_at = -1;

 private:
  // The entries of column_changes in window column order (the bar's columns,
  // then "duration"): a step reaches them without a search or a walk down
  // the tree, whose nodes a step with many windows finds out of the cache.
  // The map's entries never move, and it is neither added to nor erased from.
  std::array<std::pair<bool, double>*, kColumns - 1> changes_{};
};
