#pragma once

// Helpers of the engine tests: one embedded interpreter for the whole test
// program (windows hold Python lists; frames are pandas objects), and series
// entries built by hand whose every value tells its id and column.

#include <pybind11/embed.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kplib/series.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace DaRar2::testing {

// Starts the interpreter once and imports numpy and pandas from the build's
// Python. It is never finalised and allocates with plain malloc: CPython's
// arenas and its finalisation would hide pointers it still holds from the
// leak checker of the sanitizer build. What the imports themselves leave
// unreachable is theirs, not ours, and is not checked.
inline void StartInterpreter() {
  if (Py_IsInitialized() != 0) return;
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler imports_are_not_ours;
#endif
  setenv("PYTHONMALLOC", "malloc", 1);
  pybind11::initialize_interpreter();
  pybind11::module_::import("site").attr("addsitedir")(DARAR2_TEST_SITE_PACKAGES);
  pybind11::module_::import("numpy");
  pybind11::module_::import("pandas");
}

// The value of column `column` (1 and up) in the row of id `id`.
inline double ValueOf(std::int64_t id, int column) { return static_cast<double>(id * 100 + column); }

// A tick whose value in tick column c is ValueOf(id, c).
inline kplib::md::TickData TickOf(std::int32_t id) {
  const auto v = [id](int column) { return ValueOf(id, column); };
  const auto n = [id](int column) { return static_cast<std::int32_t>(ValueOf(id, column)); };
  kplib::md::TickData tick;
  tick.datetime = static_cast<std::int64_t>(v(1));
  tick.trading_day = n(2);
  tick.last_price = v(3);
  tick.average = v(4);
  tick.highest = v(5);
  tick.lowest = v(6);
  tick.ask_price1 = v(7), tick.ask_volume1 = n(8), tick.ask_price2 = v(9), tick.ask_volume2 = n(10);
  tick.ask_price3 = v(11), tick.ask_volume3 = n(12), tick.ask_price4 = v(13), tick.ask_volume4 = n(14);
  tick.ask_price5 = v(15), tick.ask_volume5 = n(16);
  tick.bid_price1 = v(17), tick.bid_volume1 = n(18), tick.bid_price2 = v(19), tick.bid_volume2 = n(20);
  tick.bid_price3 = v(21), tick.bid_volume3 = n(22), tick.bid_price4 = v(23), tick.bid_volume4 = n(24);
  tick.bid_price5 = v(25), tick.bid_volume5 = n(26);
  tick.volume = static_cast<std::int64_t>(v(27));
  tick.amount = v(28);
  tick.open_interest = static_cast<std::int64_t>(v(29));
  return tick;
}

// A bar whose value in K-line column c (1 to 8) is ValueOf(id, c).
inline kplib::md::KlineData BarOf(std::int32_t id) {
  const auto v = [id](int column) { return ValueOf(id, column); };
  kplib::md::KlineData bar;
  bar.datetime = static_cast<std::int64_t>(v(1));
  bar.open = v(2);
  bar.high = v(3);
  bar.low = v(4);
  bar.close = v(5);
  bar.volume = static_cast<std::int64_t>(v(6));
  bar.open_oi = static_cast<std::int32_t>(v(7));
  bar.close_oi = static_cast<std::int32_t>(v(8));
  return bar;
}

template <class T>
std::shared_ptr<kplib::LeafNode<T>> Leaf(T record) {
  auto leaf = std::make_shared<kplib::LeafNode<T>>();
  leaf->value = std::make_shared<T>(record);
  return leaf;
}

// Sets the newest id of the series.
inline void SetLastId(kplib::SeriesEntry& series, std::int32_t last_id) {
  auto info = std::make_shared<kplib::md::KlineSeriesInfo>();
  info->last_id = last_id;
  series.info->value = std::move(info);
}

// Adds the ticks of ids from..to and makes `to` the newest id.
inline void AddTicks(kplib::SeriesEntry& series, std::int32_t from, std::int32_t to) {
  for (std::int32_t id = from; id <= to; ++id) series.ticks->Set(id, Leaf(TickOf(id)));
  SetLastId(series, to);
}

// Adds the bars of ids from..to and makes `to` the newest id.
inline void AddBars(kplib::SeriesEntry& series, std::int32_t from, std::int32_t to) {
  for (std::int32_t id = from; id <= to; ++id) series.bars->Set(id, Leaf(BarOf(id)));
  SetLastId(series, to);
}

}  // namespace DaRar2::testing
