#pragma once

// Helpers of the engine tests: one embedded interpreter for the whole test
// program (windows hold Python lists; frames are pandas objects), and series
// entries built by hand whose every value tells its id and the window column
// that shows it, found by name.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/kline_wrapper.h"
#include "engine/tick_wrapper.h"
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

// Sets member `kMember` of a record to `value`.
template <auto kMember, class Record>
void Put(Record& record, double value) {
  using Member = std::remove_reference_t<decltype(record.*kMember)>;
  record.*kMember = static_cast<Member>(value);
}

// Fills each member named in `members` with ValueOf(id, c), c being the index
// of the window column of that name in `columns`.
template <class Record, std::size_t N, std::size_t M>
Record RecordOf(std::int32_t id, const std::array<const char*, N>& columns,
                const std::pair<const char*, void (*)(Record&, double)> (&members)[M]) {
  Record record;
  for (const auto& [name, put] : members) {
    const auto it = std::find_if(columns.begin(), columns.end(), [&](const char* c) { return std::strcmp(c, name) == 0; });
    if (it == columns.end()) {
      ADD_FAILURE() << "no window column " << name;
      continue;
    }
    put(record, ValueOf(id, static_cast<int>(it - columns.begin())));
  }
  return record;
}

// A tick whose value in tick column c is ValueOf(id, c), each member found
// by the name of its column.
inline kplib::md::TickData TickOf(std::int32_t id) {
  using T = kplib::md::TickData;
  static constexpr std::pair<const char*, void (*)(T&, double)> kMembers[] = {
      {"datetime", &Put<&T::datetime>},       {"trading_day", &Put<&T::trading_day>},
      {"last_price", &Put<&T::last_price>},   {"average", &Put<&T::average>},
      {"highest", &Put<&T::highest>},         {"lowest", &Put<&T::lowest>},
      {"ask_price1", &Put<&T::ask_price1>},   {"ask_volume1", &Put<&T::ask_volume1>},
      {"ask_price2", &Put<&T::ask_price2>},   {"ask_volume2", &Put<&T::ask_volume2>},
      {"ask_price3", &Put<&T::ask_price3>},   {"ask_volume3", &Put<&T::ask_volume3>},
      {"ask_price4", &Put<&T::ask_price4>},   {"ask_volume4", &Put<&T::ask_volume4>},
      {"ask_price5", &Put<&T::ask_price5>},   {"ask_volume5", &Put<&T::ask_volume5>},
      {"bid_price1", &Put<&T::bid_price1>},   {"bid_volume1", &Put<&T::bid_volume1>},
      {"bid_price2", &Put<&T::bid_price2>},   {"bid_volume2", &Put<&T::bid_volume2>},
      {"bid_price3", &Put<&T::bid_price3>},   {"bid_volume3", &Put<&T::bid_volume3>},
      {"bid_price4", &Put<&T::bid_price4>},   {"bid_volume4", &Put<&T::bid_volume4>},
      {"bid_price5", &Put<&T::bid_price5>},   {"bid_volume5", &Put<&T::bid_volume5>},
      {"volume", &Put<&T::volume>},           {"amount", &Put<&T::amount>},
      {"open_interest", &Put<&T::open_interest>},
  };
  return RecordOf(id, TickWrapper::kColumnNames, kMembers);
}

// A bar whose value in K-line column c (1 to 8) is ValueOf(id, c), each
// member found by the name of its column.
inline kplib::md::KlineData BarOf(std::int32_t id) {
  using B = kplib::md::KlineData;
  static constexpr std::pair<const char*, void (*)(B&, double)> kMembers[] = {
      {"datetime", &Put<&B::datetime>}, {"open", &Put<&B::open>},       {"high", &Put<&B::high>},
      {"low", &Put<&B::low>},           {"close", &Put<&B::close>},     {"volume", &Put<&B::volume>},
      {"open_oi", &Put<&B::open_oi>},   {"close_oi", &Put<&B::close_oi>},
  };
  return RecordOf(id, KlineWrapper::kColumnNames, kMembers);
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
