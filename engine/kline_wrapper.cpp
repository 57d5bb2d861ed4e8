/*
 * Keeps a fixed table of the newest bars current by shifting rows and rereading only what may
 * differ. One column table, kBarColumns, supplies the names, the cells of each row and the tests
 * for a change in the last bar. RunOnce chooses between a full write and a shift with selective
 * rereads, sends both through WriteRows, and then compares the last row with the values stored at
 * the previous refresh. What it notes about the series at the end decides how much the next call
 * may keep.
 */
#include "engine/kline_wrapper.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/series_walk.h"
#include "engine/window_columns.h"

namespace {

using DaRar2::Cell;
using Bar = kplib::md::KlineData;

// Prices and open interest move by at least a millionth to count; NaN on
// either side always counts.
bool Moved(double before, double after) { return !(std::fabs(after - before) < 0.000001); }

// Volumes are compared exactly; NaN on either side counts.
bool Differs(double before, double after) { return !(after == before); }

// The columns between "id" and "duration", with how the last bar's change
// shows in each ("datetime" is never compared).
constexpr DaRar2::WindowColumn<Bar> kBarColumns[] = {
    {"datetime", &Cell<&Bar::datetime>},
    {"open", &Cell<&Bar::open>, &Moved},
    {"high", &Cell<&Bar::high>, &Moved},
    {"low", &Cell<&Bar::low>, &Moved},
    {"close", &Cell<&Bar::close>, &Moved},
    {"volume", &Cell<&Bar::volume>, &Differs},
    {"open_oi", &Cell<&Bar::open_oi>, &Moved},
    {"close_oi", &Cell<&Bar::close_oi>, &Moved},
};
constexpr std::size_t kBarCells = std::size(kBarColumns);
static_assert(kBarCells == KlineWrapper::kColumns - 2);

}  // namespace

// Bar column i lands in slot i + 1, after "id": "open" has i = 1 and is column 2, the cell
// WriteRows fills for it.
const std::array<const char*, KlineWrapper::kColumns> KlineWrapper::kColumnNames = [] {
  std::array<const char*, kColumns> names{"id"};
  for (std::size_t i = 0; i < kBarCells; ++i) names[i + 1] = kBarColumns[i].name;
  names[kColumns - 1] = "duration";
  return names;
}();

KlineWrapper::KlineWrapper(std::int32_t duration, std::int32_t data_length)
    : duration(duration), data_length(data_length), data(DaRar2::AllocateWindowBuffer(data_length, kColumns)) {
  // The map sorts by name, while changes_ follows the column order, so RunOnce can pair
  // changes_[i] with cell i + 1.
  for (std::size_t i = 0; i < kBarCells; ++i) {
    changes_[i] = &column_changes.emplace(kBarColumns[i].name, std::make_pair(false, 0.0)).first->second;
  }
  changes_[kBarCells] = &column_changes.emplace("duration", std::make_pair(false, 0.0)).first->second;
  for (const char* name : kColumnNames) columns.append(name);
}

void KlineWrapper::RunOnce() {
  if (!series) return;
  const auto info = series->info->Latest();
  if (!info) return;
  // Comes after the early returns, so a call without series or information leaves the earlier
  // flags standing.
  MarkUnchanged();
  const std::int64_t newest = info->last_id;
  const std::int64_t previous = last_id;
  updated = newest != previous;
  last_id = info->last_id;

  const auto& bars = *series->bars;
  // Negative while the series is shorter than the window: newest 5 with 200 rows gives -194, and
  // id 0 sits in row 194.
  const std::int64_t first = newest - data_length + 1;
  // Ids below the dense run live in the second table, or nowhere.
  const std::int64_t front = bars.first.empty() ? std::numeric_limits<std::int64_t>::max() : bars.base;
  const std::int64_t advance = newest - previous;
  // Nothing can be kept from another series, before a first fill, after a step back, or when the
  // advance leaves no overlap.
  if (series.get() != written_series_ || previous < 0 || advance < 0 || advance >= data_length) {
    WriteRows(first, first, newest);
  } else {
    if (advance > 0) {
      // Source and target overlap, hence memmove. With 30 rows and an advance of 2, rows 2..29
      // become rows 0..27, and the last two are written below.
      std::memmove(data.get(), data.get() + advance * kColumns,
                   static_cast<std::size_t>((data_length - advance) * kColumns) * sizeof(double));
    }
    // The newest bar of the last refresh may have been revised since.
    WriteRows(first, previous, newest);
    // The core revises its newest bars only, each write in a step later
    // than any read before it.
    for (std::int64_t id = previous - 1; id >= first; --id) {
      const auto* leaf = DaRar2::LeafAt(bars, id);
      if (leaf == nullptr || leaf->change_counter <= written_at_) break;
      WriteRows(first, id, id);
    }
    if (front != written_front_ || !bars.second.empty()) {
      // The larger of the two fronts covers both directions: a front moving from 0 to -6 rereads
      // ids up to -1, and one moving from 0 to 18 rereads up to 17, which clears dropped bars.
      WriteRows(first, first, std::min(std::max(front, written_front_), previous) - 1);
      for (auto it = bars.second.lower_bound(static_cast<std::int32_t>(std::max(first, front)));
           it != bars.second.end() && it->first < previous; ++it) {
        WriteRows(first, it->first, it->first);
      }
    }
  }
  written_series_ = series.get();
  written_at_ = series->change_counter;
  written_front_ = front;

  const double* last = data.get() + static_cast<std::ptrdiff_t>(data_length - 1) * kColumns;
  for (std::size_t i = 0; i < kBarCells; ++i) {
    const auto& column = kBarColumns[i];
    if (column.changed == nullptr) continue;
    auto& [flag, stored] = *changes_[i];
    // Compares with the previous refresh, even if that was another bar. The value is stored even
    // when the flag stays false, so small moves do not add up.
    flag = column.changed(stored, last[i + 1]);
    stored = last[i + 1];
  }
  *changes_[kBarCells] = {false, static_cast<double>(duration)};
}

void KlineWrapper::WriteRows(std::int64_t first_id, std::int64_t from, std::int64_t to) {
  const double bar_duration = duration;
  // Only the lower end is clipped here; callers must keep `to` at or below the newest id, or rows
  // past the buffer would be written.
  DaRar2::ForEachRecord(*series->bars, std::max(from, first_id), to,
                        [&](std::int64_t id, const kplib::md::KlineData* bar) {
                          double* row = data.get() + (id - first_id) * kColumns;
                          row[0] = static_cast<double>(id);
                          if (bar != nullptr) {
                            DaRar2::WriteCells<kBarColumns>(row + 1, *bar);
                          } else {
                            // After a shift the row may still hold another bar's values, so a
                            // missing bar must be cleared explicitly.
                            std::memset(row + 1, 0, kBarCells * sizeof(double));
                          }
                          row[kColumns - 1] = bar_duration;
                        });
}

void KlineWrapper::MarkUnchanged() {
  updated = false;
  // The stored values stay, so the next RunOnce still compares with what was last seen.
  for (auto* change : changes_) change->first = false;
}
