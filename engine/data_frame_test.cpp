/*
 * Checks that the frames GetDataFrame builds are views of the caller's memory, carry their tags
 * and keep their owner alive. The fixture makes one frame over a small buffer and shares a Python
 * scope with the snippets, so C++ writes and Python reads, or the reverse, meet in the same cells.
 * A failed Python assert surfaces as an exception from Run and fails the test.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/api_impl.h"
#include "engine/engine_test_support.h"
#include "engine/tick_wrapper.h"

namespace DaRar2::testing {
namespace {

namespace py = pybind11;

// Frames over a buffer of 4 rows of 3 columns, checked by Python snippets
// that see the frame as `frame`, numpy as `np` and the buffer's address as
// `address`.
class DataFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartInterpreter(); }

  void SetUp() override {
    scope_["__builtins__"] = py::module_::import("builtins");
    scope_["np"] = py::module_::import("numpy");
    scope_["gc"] = py::module_::import("gc");
    scope_["weakref"] = py::module_::import("weakref");
    // An instance of a Python class can be weakly referenced, so `owner_ref` shows when the last
    // holder lets go without keeping the owner alive itself.
    py::exec("class Owner:\n    pass\nowner = Owner()\nowner_ref = weakref.ref(owner)\n", scope_);
    // Each cell holds its own index, row * 3 + column, so a wrong stride or order shows up in the
    // values.
    for (int i = 0; i < 12; ++i) buffer_[i] = i;
    scope_["address"] = reinterpret_cast<std::uintptr_t>(buffer_);
    py::list columns;
    for (const char* name : {"a", "b", "c"}) columns.append(name);
    scope_["frame"] = ZvPythonApi::GetDataFrame("kline", "SHFE.cu220160", 4, 3, buffer_, columns, scope_["owner"]);
  }

  // Drops the frames and collects cycles while `buffer_` still exists, since they point straight
  // into it.
  void TearDown() override {
    scope_.clear();
    py::module_::import("gc").attr("collect")();
  }

  void Run(const char* code) { py::exec(code, scope_); }

  double buffer_[12] = {};
  py::dict scope_;
};

// Column "b" starts one double, 8 bytes, past the buffer's address. The column and the row are
// taken before the writes below, so a hidden copy would still show the old values.
TEST_F(DataFrameTest, TheFrameIsTheBuffer) {
  Run(R"(
assert frame.shape == (4, 3)
assert list(frame.columns) == ["a", "b", "c"]
assert list(frame.index) == [0, 1, 2, 3]
assert all(str(t) == "float64" for t in frame.dtypes)
values = frame.to_numpy(copy=False)
assert values.__array_interface__["data"][0] == address
assert values.tolist() == [[0, 1, 2], [3, 4, 5], [6, 7, 8], [9, 10, 11]]
column = frame["b"]
assert column.to_numpy().__array_interface__["data"][0] == address + 8
assert np.shares_memory(column.to_numpy(), values)
row = frame.iloc[1]
)");
  // Index 4 is row 1, column "b"; index 11 below is the last row's "c".
  buffer_[1 * 3 + 1] = 42.0;
  buffer_[3 * 3 + 2] = -7.5;
  Run(R"(
assert frame.b[1] == 42.0 and frame["b"][1] == 42.0
assert column[1] == 42.0, "a Series taken before the write sees it"
assert row["b"] == 42.0, "a row taken before the write sees it"
assert frame.iloc[-1]["c"] == -7.5
frame.iloc[0, 0] = 5.0
frame.loc[2, "a"] = 6.5
)");
  EXPECT_EQ(5.0, buffer_[0]);
  // Row 2, column "a" is 2 * 3 + 0 = 6.
  EXPECT_EQ(6.5, buffer_[6]);
}

// Slices of a single row or column keep both tags, while copies, row ranges, column subsets and
// arithmetic lose them. Pickling must give back plain pandas objects with equal contents.
TEST_F(DataFrameTest, TheFrameAndEverySeriesSlicedFromItAreTagged) {
  Run(R"(
tagged = [frame, frame["a"], frame.b, frame.iloc[-1], frame.loc[2]]
tagged += [series for _, series in frame.items()]
import pandas, pickle
for obj in tagged:
    assert obj._key == "SHFE.cu220160", obj
    assert obj._df_type == "kline", obj
    kind = pandas.DataFrame if obj is frame else pandas.Series
    assert isinstance(obj, kind) and type(obj).__name__ == kind.__name__, type(obj)
derived = [frame.iloc[1:3], frame.copy(), frame[["a", "b"]], frame.a + 1, frame.iloc[-1].copy(), frame.b.iloc[1:]]
for obj in derived:
    assert not hasattr(obj, "_key") and not hasattr(obj, "_df_type"), obj
for obj in [frame, frame.a, frame.iloc[-1]]:
    loaded = pickle.loads(pickle.dumps(obj))
    assert type(loaded) in (pandas.DataFrame, pandas.Series) and loaded.equals(obj), loaded
)");
}

// Names are deleted one at a time: the owner must survive its own name and then the frame, and go
// only with the last Series.
TEST_F(DataFrameTest, TheFrameAndItsSeriesKeepTheOwnerAlive) {
  Run(R"(
column = frame["c"]
del owner
gc.collect()
assert owner_ref() is not None
del frame
gc.collect()
assert owner_ref() is not None, "the Series keeps the array and so the owner"
assert column[3] == 11.0
del column
gc.collect()
assert owner_ref() is None
)");
}

TEST_F(DataFrameTest, AFrameOverATickWindowShowsEverySlide) {
  auto series = std::make_shared<kplib::SeriesEntry>();
  // Five rows but only four ticks, ids 0 to 3: they fill the window from the end, and the first
  // row's id stays 0.
  TickWrapper window(5);
  window.series = series;
  AddTicks(*series, 0, 3);
  window.Slide();
  // The owner passed here is the fixture's object, not the window, so `window` must stay in scope
  // while the snippets read `ticks`.
  scope_["ticks"] = ZvPythonApi::GetDataFrame("tick", "SHFE.cu2201", window.data_length, TickWrapper::kColumns,
                                              window.data.get(), window.columns, scope_["owner"]);
  scope_["address"] = reinterpret_cast<std::uintptr_t>(window.data.get());
  Run(R"(
assert list(ticks.id) == [0, 0, 1, 2, 3]
assert list(ticks.columns) == ["id", "datetime", "trading_day", "last_price", "average", "highest", "lowest",
    "ask_price1", "ask_volume1", "ask_price2", "ask_volume2", "ask_price3", "ask_volume3", "ask_price4", "ask_volume4",
    "ask_price5", "ask_volume5", "bid_price1", "bid_volume1", "bid_price2", "bid_volume2", "bid_price3", "bid_volume3",
    "bid_price4", "bid_volume4", "bid_price5", "bid_volume5", "volume", "amount", "open_interest"]
last_price = ticks.last_price
)");
  // Seven ticks now exist for five rows, so ids 2 to 6 remain. The address must not change, and
  // `last_price`, taken before the slide, must show the new prices.
  AddTicks(*series, 4, 6);
  window.Slide();
  Run(R"(
assert ticks.to_numpy(copy=False).__array_interface__["data"][0] == address
assert list(ticks.id) == [2, 3, 4, 5, 6]
assert list(last_price) == [203, 303, 403, 503, 603]
)");
}

}  // namespace
}  // namespace DaRar2::testing
