/*
 * Drives a core on the mocked clock through RunOnce and checks what one step does to the node
 * database, its views and the series database. Input comes from scripted records, direct writes or
 * requests, and it becomes visible in a node's latest first, with the snapshot following at the
 * end of the step and the older snapshot moving to prev_snapshot. Tests pass 0 to RunOnce to step
 * without waiting, and kForever where work is already due, so a wrongly taken sleep would show.
 * The order of RunOnce calls matters throughout, because each call shifts the snapshots again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/local_core_test_support.h"

namespace kplib::core {
namespace {

using testing::kCopper;
using testing::kForever;

class LocalCoreStepTest : public testing::LocalCoreTest {
 protected:
  static std::shared_ptr<future::Notice> Notice(const std::string& content) {
    auto notice = std::make_shared<future::Notice>();
    notice->content = content;
    return notice;
  }
};

// No RunOnce is called here: creating the core in SetUp must itself leave the session with a
// snapshot, not just a latest record.
TEST_F(LocalCoreStepTest, MarketSessionIsReadyWithItsSnapshotOnceCreated) {
  const auto session = Node<md::Session>("md_session");
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->latest);
  ASSERT_TRUE(session->snapshot);
  EXPECT_EQ(1, session->snapshot->status);
}

TEST_F(LocalCoreStepTest, InjectedRecordIsAppliedAtTheNextStepWithSnapshotsViewsAndCallbacks) {
  const auto view = core->GetNodeDb()->CreateView<future::Notice>();
  std::vector<std::string> heard;  // "update:" and "step:" entries in call order
  view->AddUpdateCallback("u", [&](NodePtr<future::Notice> node) {
    heard.push_back("update:" + (node->latest ? node->latest->content : "erased"));
    EXPECT_NE(node->latest, node->snapshot);  // snapshots move only at the end of the step
  });
  view->AddStepCallback("s", [&](NodePtr<future::Notice> node) {
    heard.push_back("step:" + (node->snapshot ? node->snapshot->content : "erased"));
    // The set of changed keys must be filled before the step callbacks run, so that a callback can
    // read it.
    EXPECT_EQ(1u, view->impl->last_step_changed.size());
  });

  script::Inject("broker|1", Notice("first"));
  EXPECT_FALSE(Node<future::Notice>("broker|1"));  // not before the step
  EXPECT_NE(0, core->RunOnce(0));
  EXPECT_EQ((std::vector<std::string>{"update:first", "step:first"}), heard);
  const auto node = Node<future::Notice>("broker|1");
  ASSERT_TRUE(node);
  EXPECT_EQ("first", node->snapshot->content);
  // The node was born in this step, so there is no earlier state to compare with.
  EXPECT_FALSE(node->prev_snapshot);
  EXPECT_EQ(1u, view->impl->last_step_changed.count("broker|1"));

  // A step that leaves the node alone: both snapshots agree, nothing changed.
  heard.clear();
  EXPECT_EQ(0, core->RunOnce(0));
  EXPECT_EQ(node->snapshot, node->prev_snapshot);
  EXPECT_TRUE(view->impl->last_step_changed.empty());
  EXPECT_TRUE(heard.empty());

  // An erase for the next step.
  script::Erase<future::Notice>("broker|1");
  EXPECT_NE(0, core->RunOnce(0));
  EXPECT_EQ((std::vector<std::string>{"update:erased", "step:erased"}), heard);
  // The handle taken before the erase stays usable, though a fresh lookup of the key finds
  // nothing.
  EXPECT_FALSE(node->latest);
  EXPECT_FALSE(node->snapshot);
  // The state before the erase survives for one step here, which lets a reader see what was
  // removed.
  EXPECT_EQ("first", node->prev_snapshot->content);
  EXPECT_FALSE(Node<future::Notice>("broker|1"));
  EXPECT_EQ(1u, view->impl->last_step_changed.count("broker|1"));
}

TEST_F(LocalCoreStepTest, RecordWrittenBetweenStepsTakesPartInTheNextStepWithoutWaiting) {
  const auto orders = core->GetNodeDb()->CreateView<future::Order>();
  // A second view, made through the first reader, has to notice the same write as the database's
  // own view.
  const auto tracking = core->GetNodeDb()->readers.front()->CreateView<ZvApiViewKey, future::Order>(0, {}, {});
  int stepped = 0;
  orders->AddStepCallback("s", [&](NodePtr<future::Order>) { ++stepped; });
  tracking->AddStepCallback("tracking", [&](NodePtr<future::Order>) { ++stepped; });
  auto order = std::make_shared<future::Order>();
  order->user_key = "acc";
  order->order_id = "darar2|1|1";
  order->last_msg = "failed before the core knew it";
  // The write goes straight into the database outside any step, so latest is set while the
  // snapshot waits for the next RunOnce.
  const auto node = core->GetNodeDb()->ReplaceRecord(order);
  EXPECT_FALSE(node->snapshot);

  const std::int64_t sleeps = core->sleeps();
  // With kForever this call would sleep if the pending write did not count as work; the unchanged
  // sleep counter shows that it does.
  EXPECT_NE(0, core->RunOnce(kForever));
  EXPECT_EQ(sleeps, core->sleeps());
  // This compares pointers: the snapshot is the very record that was written, not a copy.
  EXPECT_EQ(order, node->snapshot);
  EXPECT_FALSE(node->prev_snapshot);
  // The key is the user key, a bar and the order id, and the id here contains bars of its own.
  EXPECT_EQ(1u, orders->impl->last_step_changed.count("acc|darar2|1|1"));
  EXPECT_EQ(1u, tracking->impl->last_step_changed.count("acc|darar2|1|1"));
  EXPECT_EQ(2, stepped);

  core->RunOnce(0);
  EXPECT_TRUE(orders->impl->last_step_changed.empty());
  EXPECT_TRUE(tracking->impl->last_step_changed.empty());
  EXPECT_EQ(node->snapshot, node->prev_snapshot);
}

TEST_F(LocalCoreStepTest, ScriptedSlotsAreSetAtOnceAndTheNextChangeStepsOnFromThem) {
  script::Inject("broker|1", Notice("first"));
  core->RunOnce(0);
  // Only the snapshot slot is named, so latest has to keep its record, as checked below.
  script::SetNodeSlots<future::Notice>("broker|1", {.snapshot = nullptr});
  const auto node = Node<future::Notice>("broker|1");
  EXPECT_FALSE(node->snapshot);
  EXPECT_EQ("first", node->latest->content);

  script::Inject("broker|1", Notice("second"));
  core->RunOnce(0);
  EXPECT_EQ("second", node->snapshot->content);
  // The step moves the snapshot as it stood, which was null after the scripted change, so "first"
  // does not come back.
  EXPECT_FALSE(node->prev_snapshot);
  // An unknown key throws instead of creating a node.
  EXPECT_THROW(script::SetNodeSlots<future::Notice>("broker|none", {}), std::runtime_error);
}

TEST_F(LocalCoreStepTest, QuoteSubscriptionGivesAQuoteThatMovesWithTheTicks) {
  Sync(Quotes({kCopper}));
  const auto node = Node<md::Instrument>(kCopper);
  ASSERT_TRUE(node && node->latest);
  EXPECT_FALSE(node->latest->quote_text.empty());
  ASSERT_TRUE(node->snapshot);
  const std::int64_t first = node->snapshot->datetime;
  EXPECT_GT(first, 0);
  for (int tick = 1; tick <= 3; ++tick) {
    testing::LocalCoreTest::ClockToNextTick();
    EXPECT_NE(0, core->RunOnce(0));
    // Each pass moves the clock by one interval, so the third must read first + 3 * kTickInterval:
    // no tick is skipped or taken twice.
    EXPECT_EQ(first + tick * kTickInterval, node->snapshot->datetime);
    EXPECT_EQ(node->snapshot->datetime - kTickInterval, node->prev_snapshot->datetime);
    EXPECT_FALSE(node->snapshot->quote_text.empty());
  }
}

TEST_F(LocalCoreStepTest, ChartSubscriptionFillsTheSeriesAndChangedEntriesTakeTheStepsCounter) {
  auto chart = std::make_shared<md::SubscribeChartLatest>();
  chart->symbols = {kCopper};
  chart->chart_id = "darar2_sub_tick_SHFE_cu22011";
  chart->view_width = 50;
  Sync(chart);
  EXPECT_EQ(0, chart->error_code) << chart->error_msg;
  const auto series = core->GetSeriesDb();
  const auto entry = series->tick_series.Find(kCopper);
  ASSERT_TRUE(entry);
  const auto info = entry->info->Latest();
  ASSERT_TRUE(info);
  // A width of 50 fills ids 0 to 49, so the next tick must be id 50.
  EXPECT_EQ(49, info->last_id);
  for (std::int32_t id = 0; id <= 49; ++id) ASSERT_TRUE(entry->ticks->Find(id)) << id;
  const std::int64_t filled_at = series->change_counter;
  EXPECT_EQ(filled_at, entry->change_counter);

  // The counter advances with every step; an entry takes it only when it changes.
  core->RunOnce(0);
  // Nothing was due in this step, yet the counter moves; the step with the tick then makes it
  // filled_at + 2.
  EXPECT_EQ(filled_at + 1, series->change_counter);
  testing::LocalCoreTest::ClockToNextTick();
  EXPECT_NE(0, core->RunOnce(0));
  EXPECT_EQ(filled_at + 2, series->change_counter);
  EXPECT_EQ(filled_at + 2, entry->change_counter);
  EXPECT_EQ(50, entry->info->Latest()->last_id);
  EXPECT_EQ(filled_at + 2, entry->ticks->Find(50)->change_counter);
  // Older ticks keep the counter of the step that filled them, so a reader can tell the new entry
  // from the rest.
  EXPECT_EQ(filled_at, entry->ticks->Find(0)->change_counter);
}

TEST_F(LocalCoreStepTest, ALongKlineHistoryTakesSeveralStepsAndFinishesTheSubscriptionWhole) {
  const auto days = [](const char* id) {
    auto chart = std::make_shared<md::SubscribeChartLatest>();
    chart->symbols = {kCopper};
    chart->chart_id = id;
    chart->duration = kNanoPerDay;
    chart->view_width = 300;  // more days than a step makes
    return chart;
  };
  const auto chart = days("days");
  core->SendRequest(chart);
  int steps = 0;
  // Valid only after a RunOnce, because both Find results are dereferenced without a check.
  const auto shown = [&] { return core->GetSeriesDb()->kline_series.Find(kCopper)->Find(kNanoPerDay)->info->Latest(); };
  do {
    core->RunOnce(kForever);  // due at once
    // The loop also ends if bars become visible before the command finishes; the status check
    // after it then fails, so a half-made history cannot show unnoticed.
    ++steps;
  } while (chart->status != 2 && !shown());
  EXPECT_EQ(2, chart->status);
  EXPECT_GT(steps, 2);
  EXPECT_EQ(0, chart->error_code) << chart->error_msg;
  const auto entry = core->GetSeriesDb()->kline_series.Find(kCopper)->Find(kNanoPerDay);
  ASSERT_TRUE(entry->info->Latest());
  EXPECT_EQ(299, entry->info->Latest()->last_id);
  for (std::int32_t id = 0; id < 300; ++id) ASSERT_TRUE(entry->bars->Find(id)) << id;

  // One still in the making when the core closes is finished with an error.
  const auto pending = days("pending");
  // Another symbol is used so that the copper bars already made do not answer the request.
  pending->symbols = {"SHFE.au2206"};
  core->SendRequest(pending);
  core->RunOnce(0);
  EXPECT_NE(2, pending->status);
  core->Close();
  EXPECT_EQ(2, pending->status);
  EXPECT_NE(0, pending->error_code);
}

TEST_F(LocalCoreStepTest, AViewCallbacksExceptionComesOutOnceTheStepIsComplete) {
  const auto view = core->GetNodeDb()->CreateView<future::Notice>();
  // This callback throws during the step, on the notice that the login writes.
  view->AddUpdateCallback("a", [](NodePtr<future::Notice>) { throw std::runtime_error("callback failed"); });
  int stepped = 0;
  view->AddStepCallback("s", [&](NodePtr<future::Notice>) { ++stepped; });
  auto login = SimLogin("sim");
  core->SendRequest(login);  // writes a notice among its records
  EXPECT_THROW(core->RunOnce(0), std::runtime_error);
  EXPECT_EQ(2, login->status);
  EXPECT_EQ(0, login->error_code);  // the broker never saw the view's exception
  ASSERT_TRUE(Node<future::LoginContent>("sim"));
  EXPECT_TRUE(Node<future::LoginContent>("sim")->snapshot);
  // The step callback still ran, once, although an update callback of the same view had thrown.
  EXPECT_EQ(1, stepped);
  // The exception is not raised a second time, and the step before left no work behind.
  EXPECT_EQ(0, core->RunOnce(0));
}

}  // namespace
}  // namespace kplib::core
