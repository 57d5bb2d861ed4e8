#pragma once

// A K-line window: the newest bars of one symbol and bar duration as a fixed
// number of rows of 10 float64 values in one buffer that never moves, so that
// pandas reads it in place. Row r holds the bar of id
// last_id - data_length + 1 + r. A refresh (RunOnce: the first fill and
// every wait_update) moves the kept rows by the advance of the newest id and
// reads only the bars that are new or changed since the last refresh, so its
// cost follows what the step brought, not the window's length; it records
// how the last bar changed. Python thread only; the series tree is read,
// never written.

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

  // Without a series, nothing changes. Otherwise brings the rows to the
  // series' newest id (also when it went back): id, the bar's values or 0.0
  // where the id has no bar, and `duration`; sets `updated` to whether the
  // newest id moved and the change flags of the last bar. Rows are kept from
  // the last refresh of the same series, moved by the id advance; read again
  // are the newest bar of then and every newer one, older bars whose leaf
  // changed in a step after the last refresh (walking back from the newest
  // until one did not), and, when the dense run's first id moved or
  // the series has ids outside it, the ids below the dense run and those
  // outside it. Every row is written when the newest id went back or moved by
  // the window's length or more.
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

  // Writes the rows of ids from..to (clipped to the window) of a window whose
  // first row is `first_id`.
  void WriteRows(std::int64_t first_id, std::int64_t from, std::int64_t to);

  // What the rows were last written from: the series (compared, never
  // followed), its change_counter then, and the first id of its dense run.
  const kplib::SeriesEntry* written_series_ = nullptr;
  std::int64_t written_at_ = 0;
  std::int64_t written_front_ = 0;
};
