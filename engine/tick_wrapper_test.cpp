/*
 * Checks a tick window against series built by hand. The tests fill a series entry, slide or
 * update a window over it, and compare its rows cell by cell with what the support code's ValueOf
 * gives for an id and column. Records replaced after a slide show whether a later slide read them
 * again, and ids without a tick show how gaps are written.
 */
#include "engine/tick_wrapper.h"

#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"

namespace DaRar2::testing {
namespace {

namespace py = pybind11;

class TickWrapperTest : public ::testing::Test {
 protected:
  // A window owns a Python list, so the interpreter has to run before the first one is made.
  static void SetUpTestSuite() { StartInterpreter(); }

  // The window shares the entry that `series` points to at this moment: ticks added later are seen
  // by it, but a test that replaces `series` must do so before calling this.
  std::shared_ptr<TickWrapper> Window(std::int32_t rows) {
    auto window = std::make_shared<TickWrapper>(rows);
    window->series = series;
    return window;
  }

  static const double* Row(const TickWrapper& window, std::int32_t r) {
    return window.data.get() + static_cast<std::ptrdiff_t>(r) * TickWrapper::kColumns;
  }

  static void ExpectTickRow(const TickWrapper& window, std::int32_t r, std::int32_t id) {
    const double* row = Row(window, r);
    EXPECT_EQ(id, row[0]) << "row " << r;
    for (int c = 1; c < TickWrapper::kColumns; ++c) EXPECT_EQ(ValueOf(id, c), row[c]) << "row " << r << " column " << c;
  }

  // `id` is 0 for a row that was never written and the real id for one whose tick is missing,
  // since UpdateData writes the id in either case.
  static void ExpectZeroRow(const TickWrapper& window, std::int32_t r, double id = 0.0) {
    const double* row = Row(window, r);
    EXPECT_EQ(id, row[0]) << "row " << r;
    for (int c = 1; c < TickWrapper::kColumns; ++c) EXPECT_EQ(0.0, row[c]) << "row " << r << " column " << c;
  }

  // Gives the tick of `id` a record with other values, which a refresh that
  // reads it again would show.
  void Revise(std::int32_t id) { series->ticks->Find(id)->update = std::make_shared<kplib::md::TickData>(TickOf(900 + id)); }

  std::shared_ptr<kplib::SeriesEntry> series = std::make_shared<kplib::SeriesEntry>();
};

TEST_F(TickWrapperTest, StartsEmptyWithTheColumnNames) {
  const auto window = Window(3);
  EXPECT_EQ(-1, window->last_id);
  EXPECT_EQ(3, window->data_length);
  for (std::int32_t r = 0; r < 3; ++r) ExpectZeroRow(*window, r);
  const std::vector<std::string> expected = {
      "id",          "datetime",    "trading_day", "last_price",  "average",     "highest",
      "lowest",      "ask_price1",  "ask_volume1", "ask_price2",  "ask_volume2", "ask_price3",
      "ask_volume3", "ask_price4",  "ask_volume4", "ask_price5",  "ask_volume5", "bid_price1",
      "bid_volume1", "bid_price2",  "bid_volume2", "bid_price3",  "bid_volume3", "bid_price4",
      "bid_volume4", "bid_price5",  "bid_volume5", "volume",      "amount",      "open_interest"};
  EXPECT_EQ(expected, py::cast<std::vector<std::string>>(window->columns));
}

// Newest 5 in 200 rows puts id -194 at row 0, so ids 0 to 5 land in rows 194 to 199.
TEST_F(TickWrapperTest, FirstFillOfAShortSeriesLeavesTheLeadingRowsAtZero) {
  const auto window = Window(200);
  AddTicks(*series, 0, 5);
  window->Slide();
  EXPECT_EQ(5, window->last_id);
  for (std::int32_t r = 0; r < 194; ++r) ExpectZeroRow(*window, r);
  for (std::int32_t r = 194; r < 200; ++r) ExpectTickRow(*window, r, r - 194);
}

TEST_F(TickWrapperTest, FirstFillOfALongSeriesTakesTheNewestTicks) {
  const auto window = Window(10);
  AddTicks(*series, 0, 99);
  window->Slide();
  EXPECT_EQ(99, window->last_id);
  for (std::int32_t r = 0; r < 10; ++r) ExpectTickRow(*window, r, 90 + r);
}

// Rows still in range move up and are not read again; only the new ticks are
// read. A move by the window's length or more writes every row anew.
TEST_F(TickWrapperTest, SlideMovesKeptRowsAndReadsOnlyNewTicks) {
  // The moves lie on both sides of the window's length: 1, 3 and 9 keep 9, 7 and 1 rows, 10 is the
  // first that keeps none, and 11 and 250 skip ids that are never shown.
  for (const std::int32_t move : {1, 3, 9, 10, 11, 250}) {
    // A fresh series for each move, so that the records revised in one round do not reach the
    // next.
    series = std::make_shared<kplib::SeriesEntry>();
    const auto window = Window(10);
    AddTicks(*series, 0, 20);
    window->Slide();
    const double* const buffer = window->data.get();
    // These are the ten ids on display. Had the second slide read a kept row again, it would show
    // the values of 900 + id and ExpectTickRow would fail.
    for (std::int32_t id = 11; id <= 20; ++id) Revise(id);
    AddTicks(*series, 21, 20 + move);
    window->Slide();
    EXPECT_EQ(20 + move, window->last_id) << "move " << move;
    // Python reads the buffer in place, so a slide must not replace it.
    EXPECT_EQ(buffer, window->data.get());
    for (std::int32_t r = 0; r < 10; ++r) ExpectTickRow(*window, r, 11 + move + r);
  }
}

TEST_F(TickWrapperTest, ASeriesThatGoesBackLeavesTheWindowAsItIs) {
  const auto window = Window(10);
  AddTicks(*series, 0, 20);
  window->Slide();
  // The same newest id, a lower one and none at all take the same early return.
  for (const std::int32_t newest : {20, 15, -1}) {
    SetLastId(*series, newest);
    window->Slide();
    EXPECT_EQ(20, window->last_id);
    for (std::int32_t r = 0; r < 10; ++r) ExpectTickRow(*window, r, 11 + r);
  }
}

TEST_F(TickWrapperTest, MissingTicksGiveZerosAndRecordValuesAreCopiedAsTheyAre) {
  AddTicks(*series, 0, 20);
  // Two ways for an id to have no tick: a null leaf, and a leaf that holds no record. Both give
  // the id followed by zeros.
  series->ticks->Set(17, nullptr);
  series->ticks->Set(18, std::make_shared<kplib::LeafNode<kplib::md::TickData>>());
  auto revised = TickOf(19);
  revised.last_price = NAN;
  series->ticks->Find(19)->update = std::make_shared<kplib::md::TickData>(revised);
  // Five rows ending at id 20 start at 16, so row r holds id 16 + r.
  const auto window = Window(5);
  window->Slide();
  ExpectTickRow(*window, 0, 16);
  ExpectZeroRow(*window, 1, 17);
  ExpectZeroRow(*window, 2, 18);
  // NaN is unequal to itself, so this cell is tested with isnan; the next column shows that the
  // rest of the record was copied as usual.
  EXPECT_TRUE(std::isnan(Row(*window, 3)[3]));
  EXPECT_EQ(ValueOf(19, 4), Row(*window, 3)[4]);
  ExpectTickRow(*window, 4, 20);
}

// Ids that do not extend the dense run of the dictionary sit in its second
// table; the refresh finds them there as Find does.
TEST_F(TickWrapperTest, TicksOutsideTheDenseRunAreFound) {
  // The order matters: 10 to 20 set the dense run's base, after which 0 to 9 lie before it and 22
  // lies beyond the gap at 21. That puts 10 + 1 = 11 ids in the second table.
  AddTicks(*series, 10, 20);
  AddTicks(*series, 0, 9);
  series->ticks->Set(22, Leaf(TickOf(22)));
  SetLastId(*series, 22);
  ASSERT_EQ(10, series->ticks->base);
  ASSERT_EQ(11U, series->ticks->second.size());
  // Thirty rows ending at id 22 start at -7, so id n sits in row 7 + n, and rows 0 to 6 are never
  // written.
  const auto window = Window(30);
  window->Slide();
  for (std::int32_t r = 0; r < 7; ++r) ExpectZeroRow(*window, r);
  for (std::int32_t id = 0; id <= 22; ++id) {
    if (id == 21) {
      ExpectZeroRow(*window, 7 + id, id);
    } else {
      ExpectTickRow(*window, 7 + id, id);
    }
  }
}

TEST_F(TickWrapperTest, WithoutASeriesOrItsInformationNothingChanges) {
  auto window = Window(5);
  // First no series at all, then an entry that has no information yet: Slide has a separate return
  // for each.
  window->series.reset();
  AddTicks(*series, 0, 20);
  window->Slide();
  EXPECT_EQ(-1, window->last_id);
  window->series = std::make_shared<kplib::SeriesEntry>();
  window->Slide();
  EXPECT_EQ(-1, window->last_id);
  for (std::int32_t r = 0; r < 5; ++r) ExpectZeroRow(*window, r);
}

TEST_F(TickWrapperTest, UpdateDataWritesTheGivenIdsAtTheirRows) {
  AddTicks(*series, 0, 20);
  const auto window = Window(5);
  window->UpdateData(12, 10, 14);
  // An empty range. Id 30 would be row 20, outside the five rows, so this also shows that nothing
  // is written or asserted when to_id is below from_id.
  window->UpdateData(30, 10, 29);
  // Ids 12 to 14 counted from 10 are rows 2 to 4; the two rows before them stay as allocated.
  ExpectZeroRow(*window, 0);
  ExpectZeroRow(*window, 1);
  for (std::int32_t r = 2; r < 5; ++r) ExpectTickRow(*window, r, 10 + r);
}

}  // namespace
}  // namespace DaRar2::testing
