#include "engine/tick_wrapper.h"

#include <cassert>
#include <cstring>

#include "engine/series_walk.h"

const std::array<const char*, TickWrapper::kColumns> TickWrapper::kColumnNames = {
    "id",          "datetime",    "trading_day", "last_price",  "average",     "highest",
    "lowest",      "ask_price1",  "ask_volume1", "ask_price2",  "ask_volume2", "ask_price3",
    "ask_volume3", "ask_price4",  "ask_volume4", "ask_price5",  "ask_volume5", "bid_price1",
    "bid_volume1", "bid_price2",  "bid_volume2", "bid_price3",  "bid_volume3", "bid_price4",
    "bid_volume4", "bid_price5",  "bid_volume5", "volume",      "amount",      "open_interest"};

namespace {

void WriteTick(double* row, const kplib::md::TickData& tick) {
  row[1] = static_cast<double>(tick.datetime);
  row[2] = tick.trading_day;
  row[3] = tick.last_price;
  row[4] = tick.average;
  row[5] = tick.highest;
  row[6] = tick.lowest;
  row[7] = tick.ask_price1;
  row[8] = tick.ask_volume1;
  row[9] = tick.ask_price2;
  row[10] = tick.ask_volume2;
  row[11] = tick.ask_price3;
  row[12] = tick.ask_volume3;
  row[13] = tick.ask_price4;
  row[14] = tick.ask_volume4;
  row[15] = tick.ask_price5;
  row[16] = tick.ask_volume5;
  row[17] = tick.bid_price1;
  row[18] = tick.bid_volume1;
  row[19] = tick.bid_price2;
  row[20] = tick.bid_volume2;
  row[21] = tick.bid_price3;
  row[22] = tick.bid_volume3;
  row[23] = tick.bid_price4;
  row[24] = tick.bid_volume4;
  row[25] = tick.bid_price5;
  row[26] = tick.bid_volume5;
  row[27] = static_cast<double>(tick.volume);
  row[28] = tick.amount;
  row[29] = static_cast<double>(tick.open_interest);
}

}  // namespace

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
  const std::int64_t first = newest - data_length + 1;
  if (seen < first) {
    UpdateData(static_cast<std::int32_t>(first), static_cast<std::int32_t>(first), static_cast<std::int32_t>(newest));
  } else {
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
      WriteTick(row, *tick);
    } else {
      std::memset(row + 1, 0, (kColumns - 1) * sizeof(double));
    }
  });
}
