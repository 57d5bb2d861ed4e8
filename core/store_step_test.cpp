/*
 * Drives StoreStep::Finish over a real NodeDb and checks what each step leaves in the nodes, in
 * the views and in the callback order. Tests write records through ApplyToStore or ReplaceRecord,
 * end the step, then look at snapshots and last_step_changed. A test keeps one StoreStep for all
 * its steps, because Finish relies on what it remembers of the step before. Several tests
 * therefore end with a step that applies nothing, to see the leftovers of the last one cleared.
 */
#include "core/store_step.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store_writer.h"

namespace kplib::core {
namespace {

using future::Order;

// Each call makes a new object, so comparing pointers tells two versions of one order apart. The
// user key is fixed: order "1" is found under "acc|1".
std::shared_ptr<Order> MakeOrder(const std::string& order_id, int unit_id = 0, int volume = 0) {
  auto order = std::make_shared<Order>();
  order->user_key = "acc";
  order->order_id = order_id;
  order->unit_id = unit_id;
  order->volume_left = volume;
  return order;
}

void Put(NodeDb& db, const std::shared_ptr<Order>& order) {
  ApplyToStore(db, OwnKey(*order), ActionContent(std::in_place_index<kTypePosition<Order>>, order));
}

// The key doubles as the content, so a callback that sees only the node can report which notice it
// got.
void PutNotice(NodeDb& db, const std::string& key) {
  auto notice = std::make_shared<future::Notice>();
  notice->content = key;
  ApplyToStore(db, key, ActionContent(std::in_place_index<kTypePosition<future::Notice>>, notice));
}

// A std::map is walked in ascending key order, so expected lists must be sorted by view key, not
// by order of writing.
template <class T>
std::vector<std::string> Keys(const std::map<std::string, NodePtr<T>>& nodes) {
  std::vector<std::string> keys;
  for (const auto& entry : nodes) keys.push_back(entry.first);
  return keys;
}

class StoreStepTest : public ::testing::Test {
 protected:
  NodeDb db;
  // Finish works on this same first reader. It must be declared after `db`, which its initializer
  // reads.
  NodeDb::Reader& reader = *db.readers.front();
  StoreStep step;
};

TEST_F(StoreStepTest, SnapshotsMoveOnlyAtTheEndOfAStep) {
  auto v1 = MakeOrder("1", 0, 1);
  auto v2 = MakeOrder("1", 0, 2);
  Put(db, v1);
  // The node is updated in place, so this one pointer serves for the checks after every later
  // step.
  NodePtr<Order> node = db.Find<Order>("acc|1");
  EXPECT_FALSE(node->snapshot);

  EXPECT_TRUE(step.Finish(db));
  EXPECT_EQ(node->snapshot, v1);
  // The old snapshot moves into prev_snapshot, and before the first step there was none.
  EXPECT_FALSE(node->prev_snapshot);

  // Untouched in a step: both hold the same value, so no change shows.
  Put(db, MakeOrder("other"));
  // Order "1" was in the last step and is not in this one: no node repeats, 0 differs from the 1
  // remembered, and the catch-up walk copies its snapshot to prev_snapshot.
  EXPECT_TRUE(step.Finish(db));
  EXPECT_EQ(node->snapshot, v1);
  EXPECT_EQ(node->prev_snapshot, v1);

  Put(db, v2);
  EXPECT_EQ(node->snapshot, v1);  // applies between steps leave the snapshots alone
  EXPECT_TRUE(step.Finish(db));
  EXPECT_EQ(node->snapshot, v2);
  EXPECT_EQ(node->prev_snapshot, v1);

  // Nothing was applied, so the result is false, yet the type's bit from the last step still makes
  // Finish walk its nodes and bring them level.
  EXPECT_FALSE(step.Finish(db));
  EXPECT_EQ(node->prev_snapshot, v2);
  EXPECT_TRUE(reader.Changed<Order>().empty());
}

// Steps that change the same nodes again skip the walk over the last step's
// nodes; a later step that leaves some out must still bring them level.
TEST_F(StoreStepTest, NodesLeftOutAfterStepsThatChangedThemAllCatchUp) {
  auto a1 = MakeOrder("a", 0, 1), a2 = MakeOrder("a", 0, 2), a3 = MakeOrder("a", 0, 3);
  auto b1 = MakeOrder("b", 0, 1), b2 = MakeOrder("b", 0, 2);
  auto c1 = MakeOrder("c", 0, 1);
  Put(db, a1);
  Put(db, b1);
  EXPECT_TRUE(step.Finish(db));
  Put(db, b2);  // the same nodes again, in another order
  Put(db, a2);
  // Both remembered nodes changed again, 2 of 2, so the catch-up walk is skipped and prev_snapshot
  // is set only while the changed nodes are taken.
  EXPECT_TRUE(step.Finish(db));
  const NodePtr<Order> a = db.Find<Order>("acc|a");
  const NodePtr<Order> b = db.Find<Order>("acc|b");
  EXPECT_EQ(a->prev_snapshot, a1);
  EXPECT_EQ(b->prev_snapshot, b1);

  // As many nodes as before, but not the same ones.
  Put(db, a3);
  // Two nodes changed and two are remembered, but only "a" is in both. Comparing the repeats (1)
  // with the remembered (2) forces the walk that levels "b"; comparing list sizes would miss it.
  Put(db, c1);
  EXPECT_TRUE(step.Finish(db));
  EXPECT_EQ(a->snapshot, a3);
  EXPECT_EQ(a->prev_snapshot, a2);
  EXPECT_EQ(b->snapshot, b2);
  EXPECT_EQ(b->prev_snapshot, b2);

  // "a" and "c" catch up in this empty step; "b" did so in the one before and must stay level.
  EXPECT_FALSE(step.Finish(db));
  for (const NodePtr<Order>& node : {a, b, db.Find<Order>("acc|c")}) {
    EXPECT_EQ(node->prev_snapshot, node->snapshot);
    EXPECT_FALSE(node->stepped);
  }
}

// Views changing in alternate steps: each step's last_step_changed holds that
// step's changes alone, whichever views changed the step before.
TEST_F(StoreStepTest, ViewsChangingInTurnsHoldOnlyTheirStepsChanges) {
  auto one = db.CreateView<Order>([](std::shared_ptr<const Order> o) { return o->unit_id == 1; });
  auto two = db.CreateView<Order>([](std::shared_ptr<const Order> o) { return o->unit_id == 2; });
  const std::vector<std::string> a = {"acc|a"}, b = {"acc|b"}, none;
  // The fifth row repeats unit 2: the one remembered view changed again, 1 of 1, so no view is
  // walked for clearing. The sixth row then checks that the view kept its entry, since its changes
  // must now be dropped.
  const struct {
    int unit;
    const std::vector<std::string>& one;
    const std::vector<std::string>& two;
  } steps[] = {{1, a, none}, {2, none, b}, {1, a, none}, {2, none, b}, {2, none, b}, {1, a, none}};
  int volume = 0;
  for (const auto& expected : steps) {
    Put(db, MakeOrder(expected.unit == 1 ? "a" : "b", expected.unit, ++volume));
    EXPECT_TRUE(step.Finish(db));
    EXPECT_EQ(Keys(one->impl->last_step_changed), expected.one) << "after volume " << volume;
    EXPECT_EQ(Keys(two->impl->last_step_changed), expected.two) << "after volume " << volume;
  }
}

TEST_F(StoreStepTest, RecordsWrittenWithReplaceRecordTakePartInTheNextStep) {
  auto view = db.CreateView<Order>();
  auto order = MakeOrder("1");
  NodePtr<Order> node = db.ReplaceRecord(order);
  EXPECT_TRUE(step.Finish(db));
  EXPECT_EQ(node->snapshot, order);
  EXPECT_EQ(Keys(view->impl->last_step_changed), (std::vector<std::string>{"acc|1"}));
  // Finish frees the left actions first, also those queued by ReplaceRecord, so nothing is queued
  // besides the tail.
  EXPECT_EQ(db.head, db.tail);
}

TEST_F(StoreStepTest, LastStepChangedHoldsExactlyTheNodesChangedInTheStep) {
  // The key function makes this view's keys plain order ids, "a" where the unkeyed views have
  // "acc|a".
  auto unit_one = db.CreateView<Order>([](std::shared_ptr<const Order> o) { return o->unit_id == 1; },
                                       [](std::shared_ptr<const Order> o) { return o->order_id; });
  auto tracking = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  auto idle = db.CreateView<future::Position>();
  auto dropped = db.CreateView<Order>();

  Put(db, MakeOrder("a", 1));
  Put(db, MakeOrder("b", 2));
  // The view goes away after its nodes changed but before the step ends. Finish locks weak
  // pointers and passes over a view that no longer exists.
  dropped.reset();
  EXPECT_TRUE(step.Finish(db));
  EXPECT_EQ(Keys(unit_one->impl->last_step_changed), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Keys(tracking->impl->last_step_changed), (std::vector<std::string>{"acc|a", "acc|b"}));
  EXPECT_TRUE(idle->impl->last_step_changed.empty());
  EXPECT_TRUE(unit_one->impl->changed.empty());
  EXPECT_TRUE(tracking->impl->changed.empty());
  EXPECT_TRUE(reader.changed_views.empty());

  Put(db, MakeOrder("b", 2, 5));
  // An empty pointer of the record's type erases the key.
  ApplyToStore(db, "acc|a", ActionContent(std::in_place_index<kTypePosition<Order>>, std::shared_ptr<Order>()));
  EXPECT_TRUE(step.Finish(db));
  // The erased order is still reported: its snapshot passed.
  EXPECT_EQ(Keys(unit_one->impl->last_step_changed), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Keys(tracking->impl->last_step_changed), (std::vector<std::string>{"acc|a", "acc|b"}));
  EXPECT_TRUE(unit_one->GetRecords().empty());

  // Only `tracking` changes now. It is 1 of the 2 views remembered, so Finish walks them and
  // clears `unit_one`.
  Put(db, MakeOrder("b", 2, 6));
  EXPECT_TRUE(step.Finish(db));
  EXPECT_TRUE(unit_one->impl->last_step_changed.empty());
  EXPECT_EQ(Keys(tracking->impl->last_step_changed), (std::vector<std::string>{"acc|b"}));

  EXPECT_FALSE(step.Finish(db));
  EXPECT_TRUE(tracking->impl->last_step_changed.empty());
}

// Views in the order they first changed; per view, nodes in key order, and
// per node the active callbacks in name order.
TEST_F(StoreStepTest, StepCallbacksSeeTheNewSnapshotInAFixedOrder) {
  std::vector<std::string> calls;
  auto notices = db.CreateView<future::Notice>();
  notices->AddStepCallback("n", [&](NodePtr<future::Notice> node) {
    calls.push_back("notice " + node->snapshot->content);
  });
  // The three handles ask for the same view key. The expected calls alternate between "10" and "9"
  // for each node, which shows that the callbacks sit in one shared view body and not in a view
  // per handle.
  auto first = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  auto second = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  auto gone = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  for (auto* handle : {&first, &second}) {
    // Names sort as strings, so "10" runs before "9" although it is added later.
    const std::string name = handle == &first ? "9" : "10";
    (*handle)->AddStepCallback(name, [&calls, name](NodePtr<Order> node) {
      EXPECT_EQ(node->snapshot, node->latest);
      calls.push_back(name + " " + node->snapshot->order_id);
    });
  }
  gone->AddStepCallback("0", [&](NodePtr<Order>) { calls.push_back("gone"); });
  // Holding the body lets the test look at its callback entries after the handle is gone.
  auto body = gone->impl;
  gone.reset();

  PutNotice(db, "n|1");
  // Written as "2" then "1", so that key order and order of writing differ in the expected calls.
  Put(db, MakeOrder("2"));
  Put(db, MakeOrder("1"));
  step.Finish(db);
  EXPECT_EQ(calls, (std::vector<std::string>{"notice n|1", "10 1", "9 1", "10 2", "9 2"}));
  EXPECT_EQ(body->step_callbacks.count("0"), 0u);  // inactive entries are erased
}

TEST_F(StoreStepTest, ACallbackExceptionComesAfterTheWholeStep) {
  std::vector<std::string> calls;
  auto orders = db.CreateView<Order>();
  // Throws once for each of the two orders. Every call is caught on its own, so "b" still runs
  // after each throw.
  orders->AddStepCallback("a", [](NodePtr<Order>) { throw std::runtime_error("first"); });
  orders->AddStepCallback("b", [&](NodePtr<Order> node) { calls.push_back("b " + node->latest->order_id); });
  auto notices = db.CreateView<future::Notice>();
  notices->AddStepCallback("n", [&](NodePtr<future::Notice>) {
    calls.push_back("notice");
    throw std::runtime_error("second");
  });
  Put(db, MakeOrder("1"));
  Put(db, MakeOrder("2"));
  PutNotice(db, "n|1");

  try {
    step.Finish(db);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The order view changed first, so its exception is the one kept; the notice view's later one
    // is dropped.
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"b 1", "b 2", "notice"}));
  EXPECT_EQ(db.Find<future::Notice>("n|1")->snapshot->content, "n|1");
  EXPECT_EQ(orders->impl->last_step_changed.size(), 2u);
  // The kept exception is local to one Finish call, so the next step does not throw it again.
  EXPECT_FALSE(step.Finish(db));
  EXPECT_TRUE(orders->impl->last_step_changed.empty());
}

TEST_F(StoreStepTest, RecordsAppliedByACallbackBelongToTheNextStep) {
  auto orders = db.CreateView<Order>();
  auto notices = db.CreateView<future::Notice>();
  // By the time callbacks run, Finish has already emptied the reader's changed lists, so this
  // notice is collected for the following step.
  orders->AddStepCallback("a", [&](NodePtr<Order>) { PutNotice(db, "n|late"); });
  Put(db, MakeOrder("1"));
  step.Finish(db);
  NodePtr<future::Notice> late = db.Find<future::Notice>("n|late");
  ASSERT_NE(late, nullptr);
  // The record is in the store at once, but its snapshot waits for the next Finish.
  EXPECT_FALSE(late->snapshot);
  EXPECT_TRUE(notices->impl->last_step_changed.empty());

  EXPECT_TRUE(step.Finish(db));
  EXPECT_TRUE(late->snapshot);
  EXPECT_EQ(Keys(notices->impl->last_step_changed), (std::vector<std::string>{"n|late"}));
}

}  // namespace
}  // namespace kplib::core
