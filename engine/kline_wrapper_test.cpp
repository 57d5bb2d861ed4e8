/*
 * Checks the bar window against a series tree built by hand, without a running core. The fixture
 * owns one series that its windows share; a test edits that series, calls RunOnce and then reads
 * the raw rows, `updated` and the change flags. Expected cells come from ValueOf, which takes a
 * bar id and a column number. The broadest test runs a chain of edits and compares a window
 * refreshed step by step with one filled afresh after each edit.
 */
#include "engine/kline_wrapper.h"

#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"

namespace DaRar2::testing {
namespace {

namespace py = pybind11;

constexpr std::int32_t kDuration = 60;

class KlineWrapperTest : public ::testing::Test {
 protected:
  // Every window holds a Python list, so the interpreter must run before the first one is built.
  static void SetUpTestSuite() { StartInterpreter(); }

  // The window is attached but not filled: its rows stay zero until the test calls RunOnce.
  std::shared_ptr<KlineWrapper> Window(std::int32_t rows) {
    auto window = std::make_shared<KlineWrapper>(kDuration, rows);
    window->series = series;
    return window;
  }

  static const double* Row(const KlineWrapper& window, std::int32_t r) {
    return window.data.get() + static_cast<std::ptrdiff_t>(r) * KlineWrapper::kColumns;
  }

  // Column 0 is the id, 1 to 8 are the bar's values and 9 is the duration.
  static void ExpectBarRow(const KlineWrapper& window, std::int32_t r, std::int32_t id) {
    const double* row = Row(window, r);
    EXPECT_EQ(id, row[0]) << "row " << r;
    for (int c = 1; c < 9; ++c) EXPECT_EQ(ValueOf(id, c), row[c]) << "row " << r << " column " << c;
    EXPECT_EQ(kDuration, row[9]) << "row " << r;
  }

  static void ExpectEmptyRow(const KlineWrapper& window, std::int32_t r, std::int32_t id) {
    const double* row = Row(window, r);
    EXPECT_EQ(id, row[0]) << "row " << r;
    for (int c = 1; c < 9; ++c) EXPECT_EQ(0.0, row[c]) << "row " << r << " column " << c;
    EXPECT_EQ(kDuration, row[9]) << "row " << r;
  }

  // Revises the newest bar in place, as the core does while it is open.
  void ReviseBar(std::int32_t id, const kplib::md::KlineData& bar) {
    // The walk prefers `update` to `value`, so this replaces what the window reads. The leaf's
    // change_counter is left alone, which is enough for the newest bar because a refresh always
    // rereads it; an older bar needs its counter raised too.
    series->bars->Find(id)->update = std::make_shared<kplib::md::KlineData>(bar);
  }

  // The names of the changed flags that are set.
  static std::vector<std::string> Changed(const KlineWrapper& window) {
    // Names come out in the map's alphabetical order, so expected lists must be sorted the same
    // way.
    std::vector<std::string> names;
    for (const auto& [name, change] : window.column_changes) {
      if (change.first) names.push_back(name);
    }
    return names;
  }

  std::shared_ptr<kplib::SeriesEntry> series = std::make_shared<kplib::SeriesEntry>();
};

TEST_F(KlineWrapperTest, StartsEmptyWithTheColumnNamesAndChangeEntries) {
  const auto window = Window(2);
  EXPECT_EQ(kDuration, window->duration);
  EXPECT_EQ(-1, window->last_id);
  EXPECT_FALSE(window->updated);
  for (int i = 0; i < 2 * KlineWrapper::kColumns; ++i) EXPECT_EQ(0.0, window->data[i]);
  EXPECT_EQ(std::vector<std::string>(
                {"id", "datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi", "duration"}),
            py::cast<std::vector<std::string>>(window->columns));
  std::vector<std::string> names;
  for (const auto& [name, change] : window->column_changes) {
    names.push_back(name);
    EXPECT_EQ(std::make_pair(false, 0.0), change) << name;
  }
  EXPECT_EQ(std::vector<std::string>(
                {"close", "close_oi", "datetime", "duration", "high", "low", "open", "open_oi", "volume"}),
            names);
}

// With newest id 5 and 200 rows the first id is 5 - 200 + 1 = -194, so rows 0 to 193 have no bar
// and row 194 holds id 0.
TEST_F(KlineWrapperTest, AShortSeriesGivesNegativeIdsZerosAndTheDuration) {
  const auto window = Window(200);
  AddBars(*series, 0, 5);
  window->RunOnce();
  EXPECT_EQ(5, window->last_id);
  EXPECT_TRUE(window->updated);
  for (std::int32_t r = 0; r < 194; ++r) ExpectEmptyRow(*window, r, r - 194);
  for (std::int32_t r = 194; r < 200; ++r) ExpectBarRow(*window, r, r - 194);
}

// The steps build on each other, so their order matters: each one starts from the ids and counters
// the previous one left.
TEST_F(KlineWrapperTest, ARefreshShowsWhatAWindowFilledAfreshShowsInTheSameBuffer) {
  // Each step is one core step: it takes the next counter, as its writes do.
  std::int64_t counter = 0;
  const auto add = [&](std::int32_t from, std::int32_t to) {
    for (std::int32_t id = from; id <= to; ++id) {
      auto leaf = Leaf(BarOf(id));
      leaf->change_counter = counter;
      series->bars->Set(id, std::move(leaf));
    }
    // Adding older bars must not pull the newest id back, so it is only ever raised here.
    if (to > series->info->Latest()->last_id) SetLastId(*series, to);
  };
  // The stamp is what lets a refresh find a revised bar behind the newest one, since its walk back
  // stops at the first leaf not changed after the last refresh.
  const auto revise = [&](std::int32_t id, std::int32_t as) {
    ReviseBar(id, BarOf(as));
    series->bars->Find(id)->change_counter = counter;
  };
  const auto newest = [&] { return series->info->Latest()->last_id; };
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  // Newest ids run 20, 21, 23, 24, 54, 56, 51. When ids -6 to -1 are added the newest is 23, so
  // the 30 rows begin exactly at -6 and all six bars show. The jump of 30 equals the window's
  // length and forces a full write, as does the step back to 51.
  const Step steps[] = {
      {"nothing new", [] {}},
      {"the newest bar revised", [&] { revise(newest(), 900); }},
      {"a new bar", [&] { add(newest() + 1, newest() + 1); }},
      {"the newest revised and two new bars", [&] { revise(newest(), 901), add(newest() + 1, newest() + 2); }},
      {"the three newest revised", [&] { revise(newest(), 902), revise(newest() - 1, 903), revise(newest() - 2, 904); }},
      {"older bars added before the first", [&] { add(-6, -1); }},
      {"a new bar and the oldest dropped", [&] { add(newest() + 1, newest() + 1), series->bars->TrimFront(18); }},
      {"a jump by the window's length", [&] { add(newest() + 1, newest() + 30); }},
      {"a bar beyond the dense run", [&] { series->bars->Set(newest() + 2, Leaf(BarOf(newest() + 2))), SetLastId(*series, newest() + 2); }},
      {"the newest id goes back", [&] { SetLastId(*series, newest() - 5); }},
  };
  AddBars(*series, 0, 20);
  const auto window = Window(30);
  window->RunOnce();
  const double* const buffer = window->data.get();
  for (const Step& step : steps) {
    // Raised before the edit, so leaves stamped in this step exceed the counter the window noted
    // at its last refresh. In the step revising three bars they carry 5 against a noted 4; bar 20,
    // stamped 2, ends the walk.
    series->change_counter = ++counter;
    step.edit();
    window->RunOnce();
    // A new window has no earlier series to build on, so it writes every row and serves as the
    // reference.
    const auto fresh = Window(30);
    fresh->RunOnce();
    EXPECT_EQ(buffer, window->data.get()) << step.what;
    for (std::int32_t i = 0; i < 30 * KlineWrapper::kColumns; ++i) {
      ASSERT_EQ(fresh->data[i], window->data[i]) << step.what << ": row " << i / KlineWrapper::kColumns;
    }
  }
  // One more refresh without an edit must report nothing, though the step before it moved the
  // newest id.
  window->RunOnce();
  EXPECT_FALSE(window->updated);
  EXPECT_TRUE(Changed(*window).empty());
}

TEST_F(KlineWrapperTest, TheLastBarUpdatingInPlaceSetsItsChangeFlags) {
  const auto window = Window(3);
  AddBars(*series, 0, 5);
  window->RunOnce();
  // The first fill compares with the initial 0.0, so every compared column of bar 5 counts as
  // changed.
  EXPECT_EQ(std::vector<std::string>({"close", "close_oi", "high", "low", "open", "open_oi", "volume"}),
            Changed(*window));
  EXPECT_EQ(std::make_pair(false, static_cast<double>(kDuration)), window->column_changes.at("duration"));
  EXPECT_EQ(std::make_pair(false, 0.0), window->column_changes.at("datetime"));
  EXPECT_EQ(ValueOf(5, 5), window->column_changes.at("close").second);

  // `changed` lists the exact flags expected, so a flag set by mistake fails as well as a missing
  // one.
  struct Case {
    const char* what;
    void (*revise)(kplib::md::KlineData&);
    std::vector<std::string> changed;
  };
  // Each case revises the bar left by the one before.
  const Case cases[] = {
      {"volume 10 to 11", [](kplib::md::KlineData& b) { b.volume = 11; }, {"volume"}},
      {"close 0 to 5e-7", [](kplib::md::KlineData& b) { b.close = 0.0000005; }, {}},
      {"close back to 0", [](kplib::md::KlineData& b) { b.close = 0.0; }, {}},
      {"close 0 to 1e-6", [](kplib::md::KlineData& b) { b.close = 0.000001; }, {"close"}},
      {"high and open_oi", [](kplib::md::KlineData& b) { b.high += 1, b.open_oi += 1; }, {"high", "open_oi"}},
      {"datetime only", [](kplib::md::KlineData& b) { b.datetime += 1; }, {}},
      {"close NaN", [](kplib::md::KlineData& b) { b.close = NAN; }, {"close"}},
      {"close stays NaN", [](kplib::md::KlineData&) {}, {"close"}},
  };
  kplib::md::KlineData bar = BarOf(5);
  bar.volume = 10;
  bar.close = 0.0;
  ReviseBar(5, bar);
  // This refresh takes in volume 10 and close 0, so the first case differs from the stored values
  // in volume alone.
  window->RunOnce();
  for (const Case& c : cases) {
    c.revise(bar);
    ReviseBar(5, bar);
    window->RunOnce();
    EXPECT_FALSE(window->updated) << c.what;
    EXPECT_EQ(c.changed, Changed(*window)) << c.what;
    // Column 6 is the volume and row 2 the last of three.
    EXPECT_EQ(static_cast<double>(bar.volume), Row(*window, 2)[6]) << c.what;
  }
}

// `updated` follows the id and the flags follow the values: bar 6 repeats bar 5's numbers, so only
// the first is set.
TEST_F(KlineWrapperTest, ANewBarWithTheLastBarsValuesIsUpdatedWithoutChangeFlags) {
  const auto window = Window(3);
  AddBars(*series, 0, 5);
  window->RunOnce();
  series->bars->Set(6, Leaf(BarOf(5)));
  SetLastId(*series, 6);
  window->RunOnce();
  EXPECT_TRUE(window->updated);
  EXPECT_TRUE(Changed(*window).empty());
  EXPECT_EQ(6, Row(*window, 2)[0]);
}

// Going from 20 to 12 is an advance of -8, so no row is kept and the five rows become ids 8 to 12.
TEST_F(KlineWrapperTest, ASeriesThatGoesBackIsRebuiltForItsRange) {
  const auto window = Window(5);
  AddBars(*series, 0, 20);
  window->RunOnce();
  SetLastId(*series, 12);
  window->RunOnce();
  EXPECT_TRUE(window->updated);
  EXPECT_EQ(12, window->last_id);
  for (std::int32_t r = 0; r < 5; ++r) ExpectBarRow(*window, r, 8 + r);
}

TEST_F(KlineWrapperTest, MissingBarsGiveZerosAndTheDuration) {
  AddBars(*series, 0, 20);
  // Three ways to have no bar are covered: a null leaf, a leaf without a record, and ids 21 to 24,
  // which were never set.
  series->bars->Set(17, nullptr);
  series->bars->Set(18, std::make_shared<kplib::LeafNode<kplib::md::KlineData>>());
  series->bars->Set(25, Leaf(BarOf(25)));  // beyond the dense run
  // Ten rows ending at 25 begin at id 16, so the null leaf falls in row 1 and bar 25 in row 9.
  SetLastId(*series, 25);
  const auto window = Window(10);
  window->RunOnce();
  ExpectBarRow(*window, 0, 16);
  ExpectEmptyRow(*window, 1, 17);
  ExpectEmptyRow(*window, 2, 18);
  ExpectBarRow(*window, 3, 19);
  ExpectBarRow(*window, 4, 20);
  for (std::int32_t r = 5; r < 9; ++r) ExpectEmptyRow(*window, r, 16 + r);
  ExpectBarRow(*window, 9, 25);
}

TEST_F(KlineWrapperTest, WithoutASeriesOrItsInformationNothingChanges) {
  auto window = Window(3);
  AddBars(*series, 0, 5);
  window->RunOnce();
  ReviseBar(5, BarOf(900));
  // Marks no refresh would produce for every column, so any write to an entry would show.
  for (auto& entry : window->column_changes) entry.second = {true, 1.0};
  window->series.reset();
  window->RunOnce();
  // This series has no information record, so RunOnce returns at its second check; the null series
  // before it stops at the first.
  window->series = std::make_shared<kplib::SeriesEntry>();
  window->RunOnce();
  EXPECT_TRUE(window->updated);
  EXPECT_EQ(5, window->last_id);
  ExpectBarRow(*window, 2, 5);
  for (const auto& [name, change] : window->column_changes) EXPECT_EQ(std::make_pair(true, 1.0), change) << name;
}

}  // namespace
}  // namespace DaRar2::testing
