#include "engine/kline_wrapper.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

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

const std::array<const char*, KlineWrapper::kColumns> KlineWrapper::kColumnNames = [] {
  std::array<const char*, kColumns> names{"id"};
  for (std::size_t i = 0; i < kBarCells; ++i) names[i + 1] = kBarColumns[i].name;
  names[kColumns - 1] = "duration";
  return names;
}();

KlineWrapper::KlineWrapper(std::int32_t duration, std::int32_t data_length)
    : duration(duration), data_length(data_length), data(DaRar2::AllocateWindowBuffer(data_length, kColumns)) {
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
  MarkUnchanged();
  const std::int64_t newest = info->last_id;
  updated = newest != last_id;
  last_id = info->last_id;

  const double bar_duration = duration;
  double* row = data.get();
  DaRar2::ForEachRecord(*series->bars, newest - data_length + 1, newest,
                        [&](std::int64_t id, const kplib::md::KlineData* bar) {
                          row[0] = static_cast<double>(id);
                          if (bar != nullptr) {
                            DaRar2::WriteCells<kBarColumns>(row + 1, *bar);
                          } else {
                            std::memset(row + 1, 0, kBarCells * sizeof(double));
                          }
                          row[kColumns - 1] = bar_duration;
                          row += kColumns;
                        });

  const double* last = row - kColumns;
  for (std::size_t i = 0; i < kBarCells; ++i) {
    const auto& column = kBarColumns[i];
    if (column.changed == nullptr) continue;
    auto& [flag, stored] = *changes_[i];
    flag = column.changed(stored, last[i + 1]);
    stored = last[i + 1];
  }
  *changes_[kBarCells] = {false, bar_duration};
}

void KlineWrapper::MarkUnchanged() {
  updated = false;
  for (auto* change : changes_) change->first = false;
}
