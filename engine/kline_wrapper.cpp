#include "engine/kline_wrapper.h"

#include <cmath>
#include <cstring>

#include "engine/series_walk.h"

const std::array<const char*, KlineWrapper::kColumns> KlineWrapper::kColumnNames = {
    "id", "datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi", "duration"};

namespace {

// Prices and open interest move by at least a millionth to count; NaN on
// either side always counts.
bool Moved(double before, double after) { return !(std::fabs(after - before) < 0.000001); }

// Volumes are compared exactly; NaN on either side counts.
bool Differs(double before, double after) { return !(after == before); }

}  // namespace

KlineWrapper::KlineWrapper(std::int32_t duration, std::int32_t data_length)
    : duration(duration), data_length(data_length), data(DaRar2::AllocateWindowBuffer(data_length, kColumns)) {
  for (const char* name : {"datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi", "duration"}) {
    column_changes.emplace(name, std::make_pair(false, 0.0));
  }
  for (const char* name : kColumnNames) columns.append(name);
}

void KlineWrapper::RunOnce() {
  if (!series) return;
  const auto info = series->info->Latest();
  if (!info) return;
  for (auto& entry : column_changes) entry.second.first = false;
  const std::int64_t newest = info->last_id;
  updated = newest != last_id;
  last_id = info->last_id;

  const double bar_duration = duration;
  double* row = data.get();
  DaRar2::ForEachRecord(*series->bars, newest - data_length + 1, newest,
                        [&](std::int64_t id, const kplib::md::KlineData* bar) {
                          row[0] = static_cast<double>(id);
                          if (bar != nullptr) {
                            row[1] = static_cast<double>(bar->datetime);
                            row[2] = bar->open;
                            row[3] = bar->high;
                            row[4] = bar->low;
                            row[5] = bar->close;
                            row[6] = static_cast<double>(bar->volume);
                            row[7] = bar->open_oi;
                            row[8] = bar->close_oi;
                          } else {
                            std::memset(row + 1, 0, 8 * sizeof(double));
                          }
                          row[9] = bar_duration;
                          row += kColumns;
                        });

  const double* last = row - kColumns;
  const auto note = [this](const char* name, double value, bool (*changed)(double, double)) {
    auto& [flag, stored] = column_changes.at(name);
    flag = changed(stored, value);
    stored = value;
  };
  note("open", last[2], Moved);
  note("high", last[3], Moved);
  note("low", last[4], Moved);
  note("close", last[5], Moved);
  note("volume", last[6], Differs);
  note("open_oi", last[7], Moved);
  note("close_oi", last[8], Moved);
  column_changes.at("duration") = {false, bar_duration};
}

void KlineWrapper::MarkUnchanged() {
  updated = false;
  for (auto& entry : column_changes) entry.second.first = false;
}
