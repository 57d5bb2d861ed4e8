/*
 * Keeps a tick window level with the newest id of its series. A slide reads that id, moves the
 * rows that stay in range toward the front, has UpdateData write the others, and then advances
 * last_id, from which the next slide measures its move. One column table supplies both the names
 * shown to Python and the cells written, so names and values keep the same order.
 */
#include "engine/tick_wrapper.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "engine/series_walk.h"
#include "engine/window_columns.h"

namespace {

using DaRar2::Cell;
using Tick = kplib::md::TickData;

// The columns after "id".
constexpr DaRar2::WindowColumn<Tick> kTickColumns[] = {
    {"datetime", &Cell<&Tick::datetime>},
    {"trading_day", &Cell<&Tick::trading_day>},
    {"last_price", &Cell<&Tick::last_price>},
    {"average", &Cell<&Tick::average>},
    {"highest", &Cell<&Tick::highest>},
    {"lowest", &Cell<&Tick::lowest>},
    {"ask_price1", &Cell<&Tick::ask_price1>},
    {"ask_volume1", &Cell<&Tick::ask_volume1>},
    {"ask_price2", &Cell<&Tick::ask_price2>},
    {"ask_volume2", &Cell<&Tick::ask_volume2>},
    {"ask_price3", &Cell<&Tick::ask_price3>},
    {"ask_volume3", &Cell<&Tick::ask_volume3>},
    {"ask_price4", &Cell<&Tick::ask_price4>},
    {"ask_volume4", &Cell<&Tick::ask_volume4>},
    {"ask_price5", &Cell<&Tick::ask_price5>},
    {"ask_volume5", &Cell<&Tick::ask_volume5>},
    {"bid_price1", &Cell<&Tick::bid_price1>},
    {"bid_volume1", &Cell<&Tick::bid_volume1>},
    {"bid_price2", &Cell<&Tick::bid_price2>},
    {"bid_volume2", &Cell<&Tick::bid_volume2>},
    {"bid_price3", &Cell<&Tick::bid_price3>},
    {"bid_volume3", &Cell<&Tick::bid_volume3>},
    {"bid_price4", &Cell<&Tick::bid_price4>},
    {"bid_volume4", &Cell<&Tick::bid_volume4>},
    {"bid_price5", &Cell<&Tick::bid_price5>},
    {"bid_volume5", &Cell<&Tick::bid_volume5>},
    {"volume", &Cell<&Tick::volume>},
    {"amount", &Cell<&Tick::amount>},
    {"open_interest", &Cell<&Tick::open_interest>},
};
// The id comes from the row's place in the series and not from the record, so the table has 29
// entries for 30 columns. With any other size, the cells written after the id would overrun the
// row or leave its end stale.
static_assert(std::size(kTickColumns) == TickWrapper::kColumns - 1);

}  // namespace

const std::array<const char*, TickWrapper::kColumns> TickWrapper::kColumnNames = [] {
  // Slot 0 is "id"; table entry i names column i + 1, the same shift as the row + 1 in UpdateData.
  std::array<const char*, kColumns> names{"id"};
  for (std::size_t i = 0; i < std::size(kTickColumns); ++i) names[i + 1] = kTickColumns[i].name;
  return names;
}();

TickWrapper::TickWrapper(std::int32_t data_length)
    : data_length(data_length), data(DaRar2::AllocateWindowBuffer(data_length, kColumns)) {
  for (const char* name : kColumnNames) columns.append(name);
}

void TickWrapper::Slide() {
  if (!series) return;
  const auto info = series->info->Latest();
  if (!info) return;
  const std::int64_t newest = info->last_id;
  const std::int64_t seen = last_id;
  if (newest <= seen) return;
  // Computed in 64 bits and negative for a short series: newest 5 with 200 rows gives -194, so ids
  // below 0 stand for the leading rows that stay zero.
  const std::int64_t first = newest - data_length + 1;
  // True when the newest id has moved by data_length or more, so no old row survives: with 10
  // rows, seen 20 and newest 30, first is 21 and every row is written.
  if (seen < first) {
    UpdateData(static_cast<std::int32_t>(first), static_cast<std::int32_t>(first), static_cast<std::int32_t>(newest));
  } else {
    // With 10 rows, seen 20 and newest 23, first is 14 and kept is 7: rows 3 to 9 move to 0 to 6,
    // and ids 21 to 23 go to rows 7 to 9. The ranges overlap, hence memmove. A short first fill
    // also passes here, moving zero rows.
    const std::int64_t kept = seen - first + 1;
    std::memmove(data.get(), data.get() + (newest - seen) * kColumns,
                 static_cast<std::size_t>(kept * kColumns) * sizeof(double));
    UpdateData(static_cast<std::int32_t>(seen + 1), static_cast<std::int32_t>(first),
               static_cast<std::int32_t>(newest));
  }
  last_id = static_cast<std::int32_t>(newest);
}

void TickWrapper::UpdateData(std::int32_t from_id, std::int32_t start_id, std::int32_t to_id) {
  assert(series);
  assert(to_id < from_id || (from_id >= start_id && static_cast<std::int64_t>(to_id) - start_id < data_length));
  DaRar2::ForEachRecord(*series->ticks, from_id, to_id, [&](std::int64_t id, const kplib::md::TickData* tick) {
    double* row = data.get() + (id - start_id) * kColumns;
    row[0] = static_cast<double>(id);
    if (tick != nullptr) {
      DaRar2::WriteCells<kTickColumns>(row + 1, *tick);
    } else {
      // The row may still hold a moved tick's old values, so zeros must be written, not assumed.
      std::memset(row + 1, 0, (kColumns - 1) * sizeof(double));
    }
  });
}
