/*
 * Checks how a view decides membership, derives its keys and calls its callbacks. Some tests use
 * views created by a store, so records travel through ReplaceRecord and the reader into Update;
 * others build a view body by hand and call Init or Update directly, to reach states such as a
 * node without any value. Since a store here never ends a step by itself, TakeSnapshot plays that
 * part. UnitOne and OrderId are the usual filter and key function, and they also fail the test if
 * a view hands them an empty record.
 */
#include "kplib/node_db_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kplib/node_db.h"
#include "kplib/store_test_support.h"

namespace kplib {
namespace {

using testing::Erase;
using testing::MakeOrder;
using testing::MakePosition;

using future::Order;
using future::Position;

// Stands for the core's step: the value as of the end of the last step.
template <class T>
void TakeSnapshot(const NodePtr<T>& node) {
  // The old snapshot must be saved before it is overwritten: with snapshot 1 and latest 2 the node
  // ends with 1 and 2, while the reverse order would give 2 and 2.
  node->prev_snapshot = node->snapshot;
  node->snapshot = node->latest;
}

// Filters and key functions that fail the test when given an empty record.
bool UnitOne(std::shared_ptr<const Order> order) {
  EXPECT_TRUE(order);
  // EXPECT_TRUE records a failure but does not stop the function, so the pointer is tested again
  // before it is read.
  return order && order->unit_id == 1;
}

std::string OrderId(std::shared_ptr<const Order> order) {
  EXPECT_TRUE(order);
  return order ? order->order_id : "";
}

TEST(NodeDbViewTest, CreatedViewHoldsTheMatchingRecordsAtOnce) {
  NodeDb db;
  db.ReplaceRecord(MakeOrder("acc", "1", 1));
  db.ReplaceRecord(MakeOrder("acc", "2", 2));
  db.ReplaceRecord(MakeOrder("acc", "3", 1));
  auto view = db.CreateView<Order>(UnitOne, OrderId);

  std::vector<std::string> keys;
  for (const auto& [key, node] : view->GetRecords()) keys.push_back(key);
  // Units are 1, 2 and 1, so order 2 is left out, and the keys are the bare ids from OrderId
  // rather than "acc|1" and "acc|3".
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(view->GetRecords().at("3"), db.Find<Order>("acc|3"));
  // The initial fill is not a change, so nothing is queued for the core's next step.
  EXPECT_TRUE(view->impl->changed.empty());
  EXPECT_TRUE(view->impl->last_step_changed.empty());
}

TEST(NodeDbViewTest, InitEmptiesEverythingButLastStepChanged) {
  NodeDb db;
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1"));
  // This body is owned by the test and unknown to the reader, so nothing but the calls below can
  // alter it.
  NodeDbViewImpl<Order> view(nullptr, nullptr);
  view.changed["x"] = node;
  view.last_step_changed["x"] = node;
  view.records["stale"] = node;
  view.update_callbacks["u"] = {true, [](NodePtr<Order>) {}};
  view.step_callbacks["s"] = {true, [](NodePtr<Order>) {}};

  view.Init(db.Table<Order>());
  EXPECT_EQ(view.records.size(), 1u);
  EXPECT_EQ(view.records.count("acc|1"), 1u);
  EXPECT_TRUE(view.changed.empty());
  EXPECT_TRUE(view.update_callbacks.empty());
  EXPECT_TRUE(view.step_callbacks.empty());
  // The planted "x" entry is still there: Init clears the other maps but leaves the result of the
  // last step alone.
  EXPECT_EQ(view.last_step_changed.size(), 1u);
}

TEST(NodeDbViewTest, WithoutFilterEveryRecordEntersAndEveryChangeIsNotified) {
  NodeDb db;
  auto view = db.CreateView<Order>();
  int calls = 0;
  view->AddUpdateCallback("n", [&](NodePtr<Order>) { ++calls; });
  db.ReplaceRecord(MakeOrder("acc", "1"));
  db.ReplaceRecord(MakeOrder("acc", "1"));
  db.ReplaceRecord(MakeOrder("other", "2"));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(view->GetRecords().size(), 2u);
  // Three applies touch two nodes. `changed` is keyed, so the repeated order shares one entry
  // while its callback runs each time.
  EXPECT_EQ(view->impl->changed.size(), 2u);
}

// Membership follows the latest value; notification also follows the value
// as of the last step, so a record that just stopped passing is still heard.
TEST(NodeDbViewTest, MembershipAndNotificationFollowLatestAndSnapshot) {
  struct Case {
    const char* name;
    int snapshot_unit;  // 0: no snapshot
    int latest_unit;
    bool member;
    bool notified;
  };
  const Case cases[] = {
      {"passes now", 0, 1, true, true},
      {"passes now and before", 1, 1, true, true},
      {"stopped passing", 1, 2, false, true},
      {"never passed", 2, 3, false, false},
      {"never passed, no snapshot", 0, 3, false, false},
  };
  for (const Case& c : cases) {
    NodeDb db;
    // Without a snapshot the order starts with unit 9, which fails the filter, so the view begins
    // empty and the node exists with no earlier passing value.
    NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1", c.snapshot_unit == 0 ? 9 : c.snapshot_unit));
    // Has to come before the second apply, so that the snapshot keeps the old unit while `latest`
    // moves on.
    if (c.snapshot_unit != 0) TakeSnapshot(node);
    auto view = db.CreateView<Order>(UnitOne, OrderId);
    int calls = 0;
    view->AddUpdateCallback("n", [&](NodePtr<Order>) { ++calls; });

    // In "stopped passing" the latest unit 2 fails, so the order leaves `records`, but snapshot
    // unit 1 passes, so it is still listed and the callback runs. With 2 then 3 neither passes and
    // nothing happens.
    db.ReplaceRecord(MakeOrder("acc", "1", c.latest_unit));
    EXPECT_EQ(view->GetRecords().count("1"), c.member ? 1u : 0u) << c.name;
    EXPECT_EQ(view->impl->changed.count("1"), c.notified ? 1u : 0u) << c.name;
    EXPECT_EQ(calls, c.notified ? 1 : 0) << c.name;
  }
}

TEST(NodeDbViewTest, SameViewKeyHoldsTheRecordAppliedLast) {
  NodeDb db;
  auto by_symbol = db.CreateView<Position>(nullptr, [](std::shared_ptr<const Position> p) { return p->symbol(); });
  db.ReplaceRecord(MakePosition("a", "cu2201"));
  NodePtr<Position> second = db.ReplaceRecord(MakePosition("b", "cu2201"));
  ASSERT_EQ(by_symbol->GetRecords().size(), 1u);
  EXPECT_EQ(by_symbol->GetRecords().at("SHFE.cu2201"), second);
}

// Another account's position of the same symbol fails the filter under the
// same view key; it must not take this account's position out.
TEST(NodeDbViewTest, AFailingRecordLeavesOnlyItsOwnEntry) {
  NodeDb db;
  auto mine = db.CreateView<Position>(
      [](std::shared_ptr<const Position> p) { return p->user_key == "a" && p->investor_id.empty(); },
      [](std::shared_ptr<const Position> p) { return p->symbol(); });
  NodePtr<Position> own = db.ReplaceRecord(MakePosition("a", "cu2201"));
  // The filter rejects this one, and its view key finds an entry that holds another node. Update
  // erases on a node match, not a key match, so account a's position stays.
  db.ReplaceRecord(MakePosition("b", "cu2201"));
  ASSERT_EQ(mine->GetRecords().count("SHFE.cu2201"), 1u);
  EXPECT_EQ(mine->GetRecords().at("SHFE.cu2201"), own);

  // The entry's own record failing the filter does leave.
  auto failing = MakePosition("a", "cu2201");
  // The investor id is not part of the store key, so the same node is updated; it now fails the
  // filter and matches the entry, which is therefore erased.
  failing->investor_id = "x";
  db.ReplaceRecord(failing);
  EXPECT_TRUE(mine->GetRecords().empty());
}

TEST(NodeDbViewTest, AnErasedRecordLeavesUnderTheKeyOfItsPreviousValue) {
  NodeDb db;
  auto view = db.CreateView<Order>(UnitOne, OrderId);
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "7", 1));
  TakeSnapshot(node);
  // The first apply already listed "7" here; clearing it makes sure that the entry found below
  // comes from the erase.
  view->impl->changed.clear();

  Erase<Order>(db, "acc|7");
  EXPECT_TRUE(view->GetRecords().empty());
  // Notified through the snapshot, which still passes.
  EXPECT_EQ(view->impl->changed.at("7"), node);
}

TEST(NodeDbViewTest, WithoutPreviousTheSnapshotGivesTheKey) {
  auto node = std::make_shared<ContentNode<Order>>();
  node->snapshot = MakeOrder("acc", "7", 1);
  NodeDbViewImpl<Order> view(UnitOne, OrderId);
  view.records["7"] = node;
  // `latest` and `previous` are both empty, so the key comes from the snapshot: "7", not the table
  // key "acc|7". With the table key the planted entry would not be found.
  view.Update(node, "acc|7");
  EXPECT_TRUE(view.records.empty());
  EXPECT_EQ(view.changed.at("7"), node);
}

TEST(NodeDbViewTest, ANodeWithoutAnyValueIsIgnoredByKeyFunctionViews) {
  auto node = std::make_shared<ContentNode<Order>>();
  NodeDbViewImpl<Order> keyed(nullptr, OrderId);
  // Update returns before doing anything else, because a key function needs a value to work on.
  keyed.Update(node, "acc|7");
  EXPECT_TRUE(keyed.changed.empty());
  NodeDbViewImpl<Order> filtered(UnitOne, nullptr);
  // This view gets further, using the table key, but a filter with neither a latest value nor a
  // snapshot to pass means no notification.
  filtered.Update(node, "acc|7");
  EXPECT_TRUE(filtered.changed.empty());
}

TEST(NodeDbViewTest, TableKeyedTypesUseTheStoreKey) {
  NodeDb db;
  auto notices = db.CreateView<future::Notice>();
  // A notice gets its key from the action, not from its own fields, so the test queues one under
  // "n-1" and has the reader apply it directly.
  NodeDb::Action* action =
      db.Enqueue("n-1", ActionContent(std::in_place_index<kTypePosition<future::Notice>>,
                                      std::make_shared<future::Notice>()));
  db.readers.front()->ApplyActionContent(action, std::make_shared<future::Notice>());
  EXPECT_EQ(notices->GetRecords().count("n-1"), 1u);
}

TEST(NodeDbViewTest, CallbacksRunInByteOrderAfterTheViewShowsTheChange) {
  NodeDb db;
  auto view = db.CreateView<Order>();
  std::vector<std::string> order;
  for (const char* name : {"9", "a", "10"}) {
    // `name` is captured by value because the loop variable changes on each turn, while the
    // callbacks run after the loop.
    view->AddUpdateCallback(name, [&, name](NodePtr<Order> node) {
      EXPECT_EQ(view->GetRecords().at("acc|1"), node);
      EXPECT_EQ(view->impl->changed.at("acc|1"), node);
      order.push_back(name);
    });
  }
  db.ReplaceRecord(MakeOrder("acc", "1"));
  // The names were registered as "9", "a", "10"; the callback table is a map ordered by string, so
  // "10" comes first.
  EXPECT_EQ(order, (std::vector<std::string>{"10", "9", "a"}));
}

TEST(NodeDbViewTest, DroppingAHandleSwitchesOffOnlyItsOwnCallbacks) {
  NodeDb db;
  auto& reader = *db.readers.front();
  auto first = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  auto second = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  std::vector<std::string> calls;
  first->AddUpdateCallback("first", [&](NodePtr<Order>) { calls.push_back("first"); });
  first->AddStepCallback("first step", [](NodePtr<Order>) {});
  second->AddUpdateCallback("second", [&](NodePtr<Order>) { calls.push_back("second"); });
  // Keeps the shared body within reach once `first` is gone.
  auto body = first->impl;

  first.reset();
  EXPECT_FALSE(body->update_callbacks.at("first").first);
  EXPECT_FALSE(body->step_callbacks.at("first step").first);  // left for the core to erase
  EXPECT_TRUE(body->update_callbacks.at("second").first);

  db.ReplaceRecord(MakeOrder("acc", "1"));
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
  // Update erases inactive entries as it walks its own table, but it never looks at the step
  // callbacks, so that entry remains.
  EXPECT_EQ(body->update_callbacks.count("first"), 0u);
  EXPECT_EQ(body->step_callbacks.count("first step"), 1u);
}

TEST(NodeDbViewTest, RegisteringAnExistingNameReplacesAndReactivates) {
  NodeDb db;
  auto view = db.CreateView<Order>();
  std::vector<std::string> calls;
  view->AddUpdateCallback("x", [&](NodePtr<Order>) { calls.push_back("old"); });
  // Puts the entry in the state it would have if the handle that registered it had been dropped.
  view->impl->update_callbacks.at("x").first = false;
  view->AddUpdateCallback("x", [&](NodePtr<Order>) { calls.push_back("new"); });
  db.ReplaceRecord(MakeOrder("acc", "1"));
  EXPECT_EQ(calls, (std::vector<std::string>{"new"}));
  EXPECT_EQ(view->update_callback_names, (std::set<std::string>{"x"}));
}

TEST(NodeDbViewTest, ACallbackMayDropTheLastHandleOrReplaceItself) {
  NodeDb db;
  auto view = db.CreateView<Order>();
  int later_calls = 0;
  view->AddUpdateCallback("a", [&](NodePtr<Order>) {
    // Replaces the entry that is running. Update calls a copy, so the captures used by the next
    // line stay alive.
    view->AddUpdateCallback("a", [](NodePtr<Order>) {});
    // Destroying the handle marks both entries inactive. The walk then goes on by name to "b",
    // finds it switched off and erases it without a call.
    view.reset();
  });
  view->AddUpdateCallback("b", [&](NodePtr<Order>) { ++later_calls; });
  db.ReplaceRecord(MakeOrder("acc", "1"));
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(later_calls, 0);  // switched off by the handle's release
  // The dead view's slot is pruned by this second apply, not by the one during which it was
  // dropped.
  db.ReplaceRecord(MakeOrder("acc", "2"));
  EXPECT_TRUE(db.readers.front()->views.empty());
}

TEST(NodeDbViewTest, CallbackExceptionsComeAfterEveryCallbackRan) {
  NodeDb db;
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1"));
  NodeDbViewImpl<Order> view(nullptr, nullptr);
  std::vector<std::string> calls;
  view.update_callbacks["1"] = {true, [&](NodePtr<Order>) { throw std::runtime_error("one"); }};
  view.update_callbacks["2"] = {true, [&](NodePtr<Order>) { throw std::runtime_error("two"); }};
  view.update_callbacks["3"] = {true, [&](NodePtr<Order>) { calls.push_back("3"); }};
  try {
    view.Update(node, "acc|1");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // "one" is kept as the first error, "two" is swallowed, and "3" still runs before the rethrow.
    EXPECT_STREQ(e.what(), "one");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"3"}));
  EXPECT_EQ(view.records.count("acc|1"), 1u);
}

TEST(NodeDbViewTest, AThrowingKeyFunctionLeavesTheViewUntouched) {
  NodeDb db;
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1"));
  NodeDbViewImpl<Order> view(nullptr, [](std::shared_ptr<const Order>) -> std::string {
    throw std::runtime_error("key");
  });
  bool called = false;
  view.update_callbacks["x"] = {true, [&](NodePtr<Order>) { called = true; }};
  // The key is computed before `records` or `changed` is touched, so the throw leaves both empty
  // and no callback has run.
  EXPECT_THROW(view.Update(node, "acc|1"), std::runtime_error);
  EXPECT_TRUE(view.records.empty());
  EXPECT_TRUE(view.changed.empty());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kplib
