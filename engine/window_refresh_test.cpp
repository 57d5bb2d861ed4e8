#include "engine/window_refresh.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_test_support.h"

namespace DaRar2::testing {
namespace {

class WindowRefreshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartInterpreter(); }

  std::shared_ptr<kplib::SeriesEntry> series = std::make_shared<kplib::SeriesEntry>();
};

// A window whose series did not move is not read at all: a value written
// without moving the counter stays out until the counter moves.
TEST_F(WindowRefreshTest, AKlineWindowRebuildsOnlyWhenItsSeriesMoved) {
  KlineWrapper window(60, 3);
  window.series = series;
  AddBars(*series, 0, 4);
  series->change_counter = 7;
  RefreshWindow(window);
  EXPECT_TRUE(window.updated);
  EXPECT_EQ(4, window.last_id);

  kplib::md::KlineData revised = BarOf(4);
  revised.close += 1.0;
  series->bars->Find(4)->update = std::make_shared<kplib::md::KlineData>(revised);
  RefreshWindow(window);
  EXPECT_FALSE(window.updated);
  for (const auto& [name, change] : window.column_changes) EXPECT_FALSE(change.first) << name;
  const double* last_row = window.data.get() + 2 * KlineWrapper::kColumns;
  EXPECT_EQ(ValueOf(4, 5), last_row[5]);

  series->change_counter = 8;
  RefreshWindow(window);
  EXPECT_FALSE(window.updated);
  EXPECT_TRUE(window.column_changes.at("close").first);
  EXPECT_EQ(revised.close, last_row[5]);

  // A later step without a move reports the change no more.
  RefreshWindow(window);
  EXPECT_FALSE(window.column_changes.at("close").first);
}

TEST_F(WindowRefreshTest, ATickWindowSlidesOnlyWhenItsSeriesMoved) {
  TickWrapper window(2);
  RefreshWindow(window);  // no series yet: nothing to do, nothing noted
  EXPECT_EQ(-1, window.last_id);

  window.series = series;
  AddTicks(*series, 0, 1);
  series->change_counter = 3;
  RefreshWindow(window);
  EXPECT_EQ(1, window.last_id);

  AddTicks(*series, 2, 2);
  RefreshWindow(window);
  EXPECT_EQ(1, window.last_id);
  series->change_counter = 4;
  RefreshWindow(window);
  EXPECT_EQ(2, window.last_id);
  EXPECT_EQ(ValueOf(2, 3), window.data[TickWrapper::kColumns + 3]);
}

}  // namespace
}  // namespace DaRar2::testing
