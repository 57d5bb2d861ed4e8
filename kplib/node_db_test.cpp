/*
 * Applies orders and positions to a store through ReplaceRecord and Erase, then checks the tables,
 * the action queue and the views that hang off its one reader. An applied record is queued as an
 * action, lands in the table node for its key and is passed to the matching views, after which the
 * node's `previous` catches up with `latest`. The fixture shares the store, that reader and a log
 * that callbacks append to, so the log shows both who was told and in what order. Later tests drop
 * views, create them inside callbacks or make them throw, to check that the walk over the views
 * survives.
 */
#include "kplib/node_db.h"
#include "kplib/store_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kplib {
namespace {

using testing::Erase;
using testing::MakeOrder;
using testing::MakePosition;

using future::Order;
using future::Position;

class NodeDbTest : public ::testing::Test {
 protected:
  NodeDb db;
  // Members are initialised in declaration order, so `db` must stay above this reference, which
  // binds to a reader the store has from construction.
  NodeDb::Reader& reader = *db.readers.front();
  std::vector<std::string> log;

  // An update callback that logs `tag` and what the node held at that moment.
  template <class T>
  void Watch(NodeDbView<T>& view, const std::string& tag) {
    // The name is fixed, so watching the same view twice would replace the first watcher. `tag` is
    // captured by copy because the callback outlives this call. Erasing a held record through a
    // view tagged "v" logs "v:erased+previous".
    view.AddUpdateCallback("w", [this, tag](NodePtr<T> node) {
      log.push_back(tag + (node->latest ? ":latest" : ":erased") + (node->previous ? "+previous" : ""));
    });
  }
};

TEST_F(NodeDbTest, NewStoreHasOneReaderAtOrigin) {
  ASSERT_EQ(db.readers.size(), 1u);
  EXPECT_EQ(reader.current, db.origin);
  EXPECT_EQ(db.head, nullptr);
  EXPECT_EQ(db.tail, nullptr);
  // `pending` counts the readers standing on an action. The one reader starts on `origin`, hence
  // 1; the next test sees this fall to 0 once the reader moves on.
  EXPECT_EQ(db.origin->pending.load(), 1);
}

TEST_F(NodeDbTest, ReplaceRecordNotifiesPlainThenKeyedThenAggregatingViews) {
  auto plain_a = db.CreateView<Order>();
  auto positions = db.CreateView<Position>();
  auto plain_b = db.CreateView<Order>();
  // Key 5 is requested before key 1 on purpose: the log below has k1 before k5, so keyed views are
  // told in key order, not creation order.
  auto keyed_5 = reader.CreateView<ZvApiViewKey, Order>(5, {}, {});
  auto keyed_1 = reader.CreateView<ZvApiViewKey, Order>(1, {}, {});
  auto keyed_positions = reader.CreateView<ZvApiViewKey, Position>(3, {}, {});
  Watch(*plain_a, "a");
  Watch(*positions, "positions");
  Watch(*plain_b, "b");
  Watch(*keyed_5, "k5");
  Watch(*keyed_1, "k1");
  Watch(*keyed_positions, "keyed positions");
  // The first function serves as a probe that logs when the walk reaches this view. There is no
  // key function, so the record is expected under its store key, "acc|7".
  auto aggregate = std::make_shared<NodeDbAdvanceView<Order>>(
      [this](std::shared_ptr<const Order>) {
        log.push_back("aggregate");
        return true;
      },
      nullptr);
  // The view is put straight into the reader's list. The in-place index picks the variant
  // alternative for Order, which must match the view's record type.
  reader.advance_views.emplace_back(std::in_place_index<kTypePosition<Order>>, aggregate);

  auto order = MakeOrder("acc", "7");
  NodePtr<Order> node = db.ReplaceRecord(order);

  // The two position views share the walk but stay silent. No entry ends in "+previous", because
  // the callbacks ran while the node had no older value.
  EXPECT_EQ(log, (std::vector<std::string>{"a:latest", "b:latest", "k1:latest", "k5:latest", "aggregate"}));
  EXPECT_EQ(node->latest, order);
  // `previous` is brought level with `latest` after the views were told, so it equals the new
  // order here although the callbacks saw it empty.
  EXPECT_EQ(node->previous, order);
  // Applying a record does not touch `snapshot`; it stays empty until something sets it, as
  // TakeSnapshot does in the view tests.
  EXPECT_FALSE(node->snapshot);
  EXPECT_EQ(db.Find<Order>("acc|7"), node);
  EXPECT_EQ(reader.Changed<Order>().count(node), 1u);
  EXPECT_EQ(plain_a->GetRecords().at("acc|7"), node);
  EXPECT_EQ(keyed_1->GetRecords().at("acc|7"), node);
  EXPECT_EQ(aggregate->records.at("acc|7"), node);
  EXPECT_TRUE(positions->GetRecords().empty());
  EXPECT_TRUE(keyed_positions->GetRecords().empty());

  // The action is queued and the reader stands on it.
  ASSERT_NE(db.tail, nullptr);
  EXPECT_EQ(db.head, db.tail);
  EXPECT_EQ(reader.current, db.tail);
  EXPECT_EQ(db.tail->key, "acc|7");
  EXPECT_EQ(db.tail->content.index(), kTypePosition<Order>);
  EXPECT_EQ(std::get<kTypePosition<Order>>(db.tail->content), order);
  EXPECT_EQ(db.tail->pending.load(), 1);
  // The reader's count moved from `origin` to the new tail: 1 and 0 became 0 and 1.
  EXPECT_EQ(db.origin->pending.load(), 0);
}

TEST_F(NodeDbTest, QueuedActionsChainAndOnlyTheTailIsPending) {
  db.ReplaceRecord(MakeOrder("acc", "1"));
  db.ReplaceRecord(MakePosition("acc", "cu2201"));
  db.ReplaceRecord(MakeOrder("acc", "2"));
  std::vector<std::string> keys;
  std::vector<int> pending;
  // `head` is the oldest queued action and `next` leads to newer ones; `origin` is not part of
  // this chain.
  for (auto* action = db.head; action != nullptr; action = action->next) {
    keys.push_back(action->key);
    pending.push_back(action->pending.load());
  }
  // An order key is user and order id, while a position key has the unit id between user and
  // symbol, 0 here.
  EXPECT_EQ(keys, (std::vector<std::string>{"acc|1", "acc|0|SHFE.cu2201", "acc|2"}));
  // Each apply takes the reader one action further and releases the one it leaves, so three
  // applies end as 0, 0, 1.
  EXPECT_EQ(pending, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(db.tail->key, "acc|2");
  EXPECT_EQ(reader.current, db.tail);
}

TEST_F(NodeDbTest, SecondRecordReusesTheNodeAndViewsSeeTheOldValueAsPrevious) {
  auto first = MakeOrder("acc", "7", 1);
  auto second = MakeOrder("acc", "7", 2);
  NodePtr<Order> node = db.ReplaceRecord(first);
  // Created after the first record, so the callback below hears just the second one.
  auto view = db.CreateView<Order>();
  std::shared_ptr<const Order> seen_latest, seen_previous;
  view->AddUpdateCallback("x", [&](NodePtr<Order> n) {
    seen_latest = n->latest;
    seen_previous = n->previous;
  });

  EXPECT_EQ(db.ReplaceRecord(second), node);
  EXPECT_EQ(seen_latest, second);
  EXPECT_EQ(seen_previous, first);
  // During the callback `previous` was still `first`; once the apply is over it has moved on to
  // `second`.
  EXPECT_EQ(node->previous, second);
}

TEST_F(NodeDbTest, EraseRemovesTheKeyAndTheNodeLivesOn) {
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "7"));
  auto view = db.CreateView<Order>();
  Watch(*view, "v");

  EXPECT_EQ(Erase<Order>(db, "acc|7"), node);
  // The callback still finds the old value in `previous`, which lets a listener see what was
  // erased. It is cleared by the time Erase returns, as the checks below show.
  EXPECT_EQ(log, (std::vector<std::string>{"v:erased+previous"}));
  EXPECT_FALSE(node->latest);
  EXPECT_FALSE(node->previous);
  EXPECT_EQ(db.Find<Order>("acc|7"), nullptr);
  EXPECT_TRUE(view->GetRecords().empty());

  // A later record for the key makes a new node; the old one stays erased.
  NodePtr<Order> again = db.ReplaceRecord(MakeOrder("acc", "7"));
  EXPECT_NE(again, node);
  EXPECT_FALSE(node->latest);
}

TEST_F(NodeDbTest, EraseOfAMissingKeyMakesANodeAndLeavesNoEntry) {
  auto view = db.CreateView<Order>();
  Watch(*view, "v");
  // The table has no such key, so there is no old value: `latest` and `previous` are both empty,
  // and the log entry lacks "+previous".
  NodePtr<Order> node = Erase<Order>(db, "acc|9");
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(node->latest);
  EXPECT_FALSE(node->previous);
  EXPECT_TRUE(db.Table<Order>().empty());
  EXPECT_EQ(reader.Changed<Order>().count(node), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"v:erased"}));
  // With no value to compute a key from, an unfiltered view lists the node under the key it was
  // applied with. It enters `changed` but not `records`, which needs a latest value.
  EXPECT_EQ(view->impl->changed.at("acc|9"), node);
  EXPECT_TRUE(view->GetRecords().empty());
}

TEST_F(NodeDbTest, AViewCreatedByACallbackIsVisitedInTheSameWalk) {
  auto first = db.CreateView<Order>();
  std::shared_ptr<NodeDbView<Order>> created;
  first->AddUpdateCallback("create", [&](NodePtr<Order>) {
    // The guard keeps later applies from replacing the view, whose handle would then be dropped.
    if (!created) created = db.CreateView<Order>();
  });
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1"));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetRecords().at("acc|1"), node);
  // Init fills `records` but leaves `changed` empty, so an entry here proves that the walk itself
  // reached the new view.
  EXPECT_EQ(created->impl->changed.at("acc|1"), node);
}

TEST_F(NodeDbTest, DroppedViewsArePrunedByTheNextApplyOfAnyType) {
  auto orders = db.CreateView<Order>();
  auto positions = db.CreateView<Position>();
  auto dropped_orders = db.CreateView<Order>();
  bool called = false;
  dropped_orders->AddUpdateCallback("x", [&](NodePtr<Order>) { called = true; });
  dropped_orders.reset();
  positions.reset();
  // Dropping a handle ends the body of a plain view at once, but its slot in the reader's list
  // stays until an apply prunes it.
  ASSERT_EQ(reader.views.size(), 3u);

  // One position apply clears both dead slots, the order view's as well as the position view's, so
  // 3 becomes 1.
  db.ReplaceRecord(MakePosition("acc", "cu2201"));
  EXPECT_EQ(reader.views.size(), 1u);
  db.ReplaceRecord(MakeOrder("acc", "1"));
  EXPECT_FALSE(called);
  EXPECT_EQ(orders->GetRecords().size(), 1u);
}

// A view that selects one store key hears only of that key, yet takes its turn
// among the other views in creation order, as a plain view would.
TEST_F(NodeDbTest, AKeyViewTakesItsKeyInCreationOrderAndNothingElse) {
  auto first = db.CreateView<Order>();
  // The key decides which applies reach the view; the filter still decides whether the record
  // belongs, so the two have to agree.
  auto selecting = db.CreateKeyView<Order>(
      "acc|7", [](const std::shared_ptr<const Order>& o) { return o->user_key == "acc" && o->order_id == "7"; });
  auto other_key = db.CreateKeyView<Order>(
      "acc|8", [](const std::shared_ptr<const Order>& o) { return o->user_key == "acc" && o->order_id == "8"; });
  auto last = db.CreateView<Order>();
  Watch(*first, "first");
  Watch(*selecting, "7");
  Watch(*other_key, "8");
  Watch(*last, "last");

  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "7"));
  db.ReplaceRecord(MakeOrder("acc", "9"));
  // Order 7 yields the first three entries, with the key view between the plain ones as created.
  // Order 9 reaches just the two plain views.
  EXPECT_EQ(log, (std::vector<std::string>{"first:latest", "7:latest", "last:latest", "first:latest",
                                           "last:latest"}));
  EXPECT_EQ(selecting->GetRecords().at("acc|7"), node);
  EXPECT_EQ(selecting->GetRecords().size(), 1u);
  EXPECT_TRUE(other_key->GetRecords().empty());
  // The views that changed are listed for the step in the order they first changed.
  ASSERT_EQ(reader.changed_views.size(), 3u);
  // The list holds weak pointers to view bodies, so an entry must be locked before it is compared.
  // Order 9 changed two views again without listing them twice, which keeps the size at 3.
  EXPECT_EQ(std::get<kTypePosition<Order>>(reader.changed_views[1]).lock(), selecting->impl);

  // An erase leaves the view; a filtered view without a snapshot that passed
  // is not told.
  log.clear();
  Erase<Order>(db, "acc|7");
  EXPECT_EQ(log, (std::vector<std::string>{"first:erased+previous", "last:erased+previous"}));
  EXPECT_TRUE(selecting->GetRecords().empty());
}

TEST_F(NodeDbTest, AKeyViewIsFilledFromItsKeyAndReachedWhenMadeByACallback) {
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1"));
  db.ReplaceRecord(MakeOrder("acc", "2"));
  const auto of_one = [](const std::shared_ptr<const Order>& o) { return o->order_id == "1"; };
  // The table holds two orders, yet the view starts with one, that of its own key.
  EXPECT_EQ(db.CreateKeyView<Order>("acc|1", of_one)->GetRecords().size(), 1u);

  auto maker = db.CreateView<Order>();
  std::shared_ptr<NodeDbView<Order>> made;
  maker->AddUpdateCallback("make", [&](NodePtr<Order>) {
    if (!made) made = db.CreateKeyView<Order>("acc|1", of_one);
  });
  db.ReplaceRecord(MakeOrder("acc", "1", 5));
  ASSERT_NE(made, nullptr);
  // The replaced order reuses its node, and an entry in `changed` can come from Update but not
  // from the initial fill. The new view was therefore reached in the walk that created it.
  EXPECT_EQ(made->impl->changed.at("acc|1"), node);
}

// A callback that makes views of many other keys moves the list of the key
// being walked; the walk goes on to the key's next view.
TEST_F(NodeDbTest, AWalkGoesOnWhenACallbackMovesTheKeyIndex) {
  // Accepts everything, so the store key alone limits what these views hear.
  const auto every = [](const std::shared_ptr<const Order>&) { return true; };
  auto first = db.CreateKeyView<Order>("acc|1", every);
  auto second = db.CreateKeyView<Order>("acc|1", every);
  Watch(*second, "second");
  std::vector<std::shared_ptr<NodeDbView<Order>>> made;
  first->AddUpdateCallback("make", [&](NodePtr<Order>) {
    // Adding 64 keys makes the index grow while the list of "acc|1" is being walked, so a
    // reference or iterator into that list would not survive the callback.
    for (int i = 0; i < 64; ++i) made.push_back(db.CreateKeyView<Order>("acc|x" + std::to_string(i), every));
  });
  db.ReplaceRecord(MakeOrder("acc", "1"));
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(log, (std::vector<std::string>{"second:latest"}));
}

TEST_F(NodeDbTest, DroppedKeyViewsArePrunedByTheNextApply) {
  auto kept = db.CreateKeyView<Order>("acc|1", [](const std::shared_ptr<const Order>&) { return true; });
  bool called = false;
  {
    // Shares the list of "acc|1" with `kept`, so pruning has to take one entry out of a list that
    // stays in use.
    auto dropped = db.CreateKeyView<Order>("acc|1", [](const std::shared_ptr<const Order>&) { return true; });
    dropped->AddUpdateCallback("x", [&](NodePtr<Order>) { called = true; });
  }
  // A position is enough to prune the order index: the list for "acc|1" shrinks from 2 views to 1.
  db.ReplaceRecord(MakePosition("acc", "cu2201"));
  const auto& index = std::get<kTypePosition<Order>>(reader.view_index);
  ASSERT_EQ(index.by_key.count("acc|1"), 1u);
  EXPECT_EQ(index.by_key.find("acc|1")->size(), 1u);
  EXPECT_EQ(reader.views.size(), 1u);
  db.ReplaceRecord(MakeOrder("acc", "1"));
  EXPECT_FALSE(called);
  EXPECT_EQ(kept->GetRecords().size(), 1u);
  kept.reset();
  db.ReplaceRecord(MakeOrder("acc", "2"));
  // Once its last view is gone the key itself leaves the index, even though the apply was for
  // another key.
  EXPECT_TRUE(index.by_key.empty());
}

TEST_F(NodeDbTest, ANodeAppliedTwiceInAStepIsListedOnce) {
  NodePtr<Order> node = db.ReplaceRecord(MakeOrder("acc", "1"));
  db.ReplaceRecord(MakeOrder("acc", "1", 2));
  db.ReplaceRecord(MakeOrder("acc", "2"));
  EXPECT_EQ(reader.Changed<Order>().size(), 2u);
  // Starts out holding `node`. The step listed two nodes, so plain appending would give 3 entries;
  // the expected 2 shows that the old content does not add to the result.
  std::vector<NodePtr<Order>> taken{node};
  reader.Changed<Order>().TakeInto(taken, [](auto&) {});
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken.front(), node);
  EXPECT_TRUE(reader.Changed<Order>().empty());
  EXPECT_EQ(reader.Changed<Order>().count(node), 0u);
  db.ReplaceRecord(MakeOrder("acc", "1", 3));
  // Taking the list also forgets which nodes were on it, so the same node can be listed again by
  // the next change.
  EXPECT_EQ(reader.Changed<Order>().count(node), 1u);
}

TEST_F(NodeDbTest, KeyedViewOutlivesItsHandles) {
  // The reader shares ownership of a keyed body, so dropping the only handle does not end it as it
  // would for a plain view.
  reader.CreateView<ZvApiViewKey, Order>(0, {}, {}).reset();
  db.ReplaceRecord(MakeOrder("acc", "1"));
  ASSERT_EQ(reader.keyed_views.size(), 1u);
  auto handle = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  EXPECT_EQ(handle->GetRecords().size(), 1u);
}

TEST_F(NodeDbTest, KeyedViewIsSharedAndRefusesAnotherType) {
  db.ReplaceRecord(MakeOrder("acc", "1"));
  db.ReplaceRecord(MakeOrder("other", "2"));
  auto first = reader.CreateView<ZvApiViewKey, Order>(
      0, [](std::shared_ptr<const Order> o) { return o->user_key == "acc"; }, nullptr);
  // Key 0 is already in use, so this request gets the existing body and its own null filter has no
  // effect: 1 record, not 2.
  auto second = reader.CreateView<ZvApiViewKey, Order>(0, nullptr, nullptr);
  EXPECT_EQ(first->impl, second->impl);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->GetRecords().size(), 1u);  // the first request's filter
  // Each handle tracks the callback names it registered itself, even when the body is shared.
  EXPECT_TRUE(second->update_callback_names.empty());

  try {
    // The type of a key is fixed by its first request; asking for positions under key 0 throws,
    // and the checks below show the order view still in place.
    reader.CreateView<ZvApiViewKey, Position>(0, {}, {});
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "Unexpected index");
  }
  ASSERT_EQ(reader.keyed_views.size(), 1u);
  EXPECT_EQ(reader.keyed_views.at(0).index(), kTypePosition<Order>);
  EXPECT_TRUE(reader.views.empty());
}

TEST_F(NodeDbTest, TablesWalkInByteOrder) {
  for (const char* id : {"9", "10", "1"}) db.ReplaceRecord(MakeOrder("acc", id));
  std::vector<std::string> keys;
  for (const auto& [key, node] : db.Table<Order>()) keys.push_back(key);
  // Keys compare as strings: "acc|1" is a prefix of "acc|10" and sorts first, and "10" comes
  // before "9" because '1' is less than '9'.
  EXPECT_EQ(keys, (std::vector<std::string>{"acc|1", "acc|10", "acc|9"}));
  EXPECT_EQ(db.Find<Order>("acc|10")->latest->order_id, "10");
  EXPECT_EQ(db.Find<Order>("acc|11"), nullptr);
}

TEST_F(NodeDbTest, ReplaceRecordKeysPositionsAndSecuritiesOrders) {
  auto position = MakePosition("acc", "cu2201");
  // Set before the record is applied, since the unit id is part of the key; the sign is kept,
  // giving "acc|-3|SHFE.cu2201".
  position->unit_id = -3;
  NodePtr<Position> position_node = db.ReplaceRecord(position);
  EXPECT_EQ(db.Find<Position>("acc|-3|SHFE.cu2201"), position_node);
  auto order = std::make_shared<security::Order>();
  order->user_key = "stock";
  order->order_id = "5";
  NodePtr<security::Order> order_node = db.ReplaceRecord(order);
  EXPECT_EQ(db.Find<security::Order>("stock|5"), order_node);
}

// A view that fails must not leave the apply half done: every view is reached,
// `previous` is set, and the first exception comes out at the end.
TEST_F(NodeDbTest, AThrowingViewDoesNotStopTheApply) {
  auto throwing_callback = db.CreateView<Order>();
  // The table is still empty, so creating the view does not call the filter; it first throws
  // during the apply below.
  auto throwing_filter = db.CreateView<Order>([](std::shared_ptr<const Order>) -> bool {
    throw std::logic_error("filter");
  });
  auto keyed = reader.CreateView<ZvApiViewKey, Order>(0, {}, {});
  auto aggregate = std::make_shared<NodeDbAdvanceView<Order>>(
      nullptr, [](std::shared_ptr<const Order>) -> std::string { throw std::logic_error("key"); });
  reader.advance_views.emplace_back(std::in_place_index<kTypePosition<Order>>, aggregate);
  // Callbacks of one view run in name order, so "2" shows that the same view goes on after "1" has
  // thrown.
  throwing_callback->AddUpdateCallback("1", [](NodePtr<Order>) { throw std::runtime_error("first"); });
  throwing_callback->AddUpdateCallback("2", [&](NodePtr<Order>) { log.push_back("after throw"); });
  keyed->AddUpdateCallback("k", [&](NodePtr<Order>) { log.push_back("keyed"); });

  auto order = MakeOrder("acc", "1");
  try {
    db.ReplaceRecord(order);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The filter and the aggregate's key function throw std::logic_error, which this handler would
    // not catch. Getting "first" shows that the earliest exception wins.
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"after throw", "keyed"}));
  NodePtr<Order> node = db.Find<Order>("acc|1");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->previous, order);
  EXPECT_EQ(throwing_callback->GetRecords().size(), 1u);
  // Update asks the filter before it changes anything, so a throw there leaves the view without
  // the record, whereas a throwing callback comes after the record has entered.
  EXPECT_TRUE(throwing_filter->GetRecords().empty());
  EXPECT_EQ(keyed->GetRecords().size(), 1u);
}

}  // namespace
}  // namespace kplib
