/*
 * Checks the merge rules on bare records first, then the aggregating view as a store drives it.
 * The fixture registers a position view with the store's first reader, so replacing a record runs
 * the view's update and the tests read the result from its records and changed maps. The order
 * tests at the end build their own views to cover a type without a merge rule, a missing key
 * function and a view that has been dropped.
 */
#include "kplib/node_db_advance_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "kplib/node_db.h"

namespace kplib {
namespace {

using future::Order;
using future::Position;
using future::SubPosition;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets only the fields that take part in the price calculation; the rest keep their defaults.
SubPosition Block(std::int32_t today, std::int32_t his, double open_price, double position_price) {
  SubPosition block;
  block.volume_today = today;
  block.volume_his = his;
  block.open_price = open_price;
  block.position_price = position_price;
  return block;
}

// NaN compares unequal even to itself, so two NaNs have to be matched explicitly for the cases
// that expect one.
bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-9; }

TEST(NodeDbMergerTest, BlockPricesAreVolumeWeighted) {
  struct Case {
    const char* name;
    SubPosition dst;
    SubPosition src;
    bool add;
    std::int64_t volume;  // today + his after the merge
    double open_price;
    double position_price;
  };
  // The weighted row works out as (2 * 110 + 3 * 100) / 5 = 104 and (3 * 101 + 2 * 106) / 5 = 103,
  // and the next row takes the same member out again. A member price of 1e-6 lies below the 1e-5
  // threshold, so its position price of 5 is ignored as well.
  const Case cases[] = {
      {"into an empty block", Block(0, 0, 0, 0), Block(1, 1, 110, 111), true, 2, 110, 111},
      {"weighted", Block(2, 1, 100, 101), Block(2, 0, 110, 106), true, 5, 104, 103},
      {"subtracting a part", Block(5, 0, 104, 103), Block(2, 0, 110, 106), false, 3, 100, 101},
      {"subtracting the last member", Block(2, 0, 110, 106), Block(2, 0, 110, 106), false, 0, 0, 0},
      {"subtracting from an empty block", Block(0, 0, 0, 0), Block(2, 0, 110, 106), false, -2, -110, -106},
      {"member price NaN", Block(3, 0, 100, 101), Block(2, 0, kNaN, kNaN), true, 5, 100, 101},
      {"member price 0", Block(3, 0, 100, 101), Block(2, 0, 0, 0), true, 5, 100, 101},
      {"member price tiny", Block(3, 0, 100, 101), Block(2, 0, 1e-6, 5), true, 5, 100, 101},
      {"member price NaN, volume 0", Block(2, 0, 100, 101), Block(2, 0, kNaN, kNaN), false, 0, 0, 0},
      {"aggregate price NaN", Block(3, 0, kNaN, kNaN), Block(2, 0, 110, 106), true, 5, 110, 106},
      {"own position price not tested", Block(3, 0, 100, kNaN), Block(2, 0, 110, 106), true, 5, 104, kNaN},
      // Today plus history beyond 32 bits: the weights are exact 64-bit sums.
      {"large volumes", Block(2'000'000'000, 2'000'000'000, 100, 100), Block(2'000'000'000, 0, 130, 130), true,
       6'000'000'000, 110, 110},
  };
  for (const Case& c : cases) {
    SubPosition dst = c.dst;
    NodeDbMerger<SubPosition>::Merge(dst, c.src, c.add);
    // In the large case volume_today reaches 4,000,000,000 and wraps to -294,967,296, so the
    // stored fields no longer add up to the true volume; only the prices are checked there.
    if (c.volume <= std::numeric_limits<std::int32_t>::max()) {
      EXPECT_EQ(static_cast<std::int64_t>(dst.volume_today) + dst.volume_his, c.volume) << c.name;
    }
    EXPECT_PRED2(SameDouble, dst.open_price, c.open_price) << c.name;
    EXPECT_PRED2(SameDouble, dst.position_price, c.position_price) << c.name;
  }
}

// Each merged field gets a different value, so a field added into the wrong target shows up as a
// wrong sum.
TEST(NodeDbMergerTest, BlockCountsAndSumsAddAndSubtract) {
  SubPosition src;
  src.volume_yd = 1;
  src.volume_today = 2;
  src.volume_his = 3;
  src.core_volume_1 = 4;
  src.volume_frozen_today = 5;
  src.volume_frozen_his = 6;
  src.float_profit = 1.5;
  src.position_profit = 2.5;
  src.close_profit = 3.5;
  src.margin = 4.5;
  src.market_value = 5.5;
  src.core_amount_1 = 6.5;
  src.core_amount_2 = 7.5;
  src.open_cost = 99;
  src.position_cost = 98;
  src.direction = future::Direction::SELL;
  src.kind = 2;

  SubPosition dst;
  NodeDbMerger<SubPosition>::Merge(dst, src, true);
  NodeDbMerger<SubPosition>::Merge(dst, src, true);
  EXPECT_EQ(dst.volume_yd, 2);
  EXPECT_EQ(dst.volume_today, 4);
  EXPECT_EQ(dst.volume_his, 6);
  EXPECT_EQ(dst.core_volume_1, 8);
  EXPECT_EQ(dst.volume_frozen_today, 10);
  EXPECT_EQ(dst.volume_frozen_his, 12);
  EXPECT_DOUBLE_EQ(dst.float_profit, 3);
  EXPECT_DOUBLE_EQ(dst.position_profit, 5);
  EXPECT_DOUBLE_EQ(dst.close_profit, 7);
  EXPECT_DOUBLE_EQ(dst.margin, 9);
  EXPECT_DOUBLE_EQ(dst.market_value, 11);
  EXPECT_DOUBLE_EQ(dst.core_amount_1, 13);
  EXPECT_DOUBLE_EQ(dst.core_amount_2, 15);
  // Not merged.
  EXPECT_EQ(dst.direction, future::Direction::BUY);
  EXPECT_EQ(dst.kind, 0);
  EXPECT_EQ(dst.open_cost, 0);
  EXPECT_EQ(dst.position_cost, 0);

  // Taking one of the two members out must leave exactly one member's values.
  NodeDbMerger<SubPosition>::Merge(dst, src, false);
  EXPECT_EQ(dst.volume_frozen_his, 6);
  EXPECT_DOUBLE_EQ(dst.core_amount_2, 7.5);
}

TEST(NodeDbMergerTest, PositionTextsTurnToDashOnceMembersDisagree) {
  struct Case {
    const char* dst;
    const char* src;
    const char* result;
  };
  // Order matters with empty texts: "" then "a" gives "a", while "a" then "" counts as a
  // disagreement. The pair "ab" and "a" shows that whole texts are compared, not prefixes.
  const Case cases[] = {
      {"", "a", "a"}, {"", "", ""},   {"a", "a", "a"}, {"a", "b", "-"},
      {"a", "", "-"}, {"-", "a", "-"}, {"-", "", "-"}, {"ab", "a", "-"},
  };
  // The accessors return references because the loop both writes the inputs and reads the result
  // through them.
  const std::function<std::string&(Position&)> texts[] = {
      [](Position& p) -> std::string& { return p.user_key; },
      [](Position& p) -> std::string& { return p.exchange_id; },
      [](Position& p) -> std::string& { return p.instrument_id; },
      [](Position& p) -> std::string& { return p.investor_id; },
      [](Position& p) -> std::string& { return p.instrument_link.key; },
  };
  for (const auto& text : texts) {
    for (const Case& c : cases) {
      // Subtracting follows the same text rule as adding, so both directions expect the same
      // result.
      for (bool add : {true, false}) {
        Position dst, src;
        text(dst) = c.dst;
        text(src) = c.src;
        NodeDbMerger<Position>::Merge(dst, src, add);
        EXPECT_EQ(text(dst), c.result) << c.dst << (add ? " + " : " - ") << c.src;
      }
    }
  }
}

TEST(NodeDbMergerTest, PositionLinkFollowsMembersUntilTheKeyIsDash) {
  auto cu = std::make_shared<ContentNode<md::Instrument>>();
  auto al = std::make_shared<ContentNode<md::Instrument>>();
  Position dst, src;
  dst.last_price = 5;
  dst.unit_id = 3;
  src.instrument_link = {"SHFE.cu2201", cu};
  src.last_price = 7;
  src.unit_id = 4;
  src.long_b.volume_today = 2;
  src.short_a.volume_his = 3;
  // The empty link key takes the member's key, so the node follows too, while last_price and
  // unit_id keep the aggregate's own values.
  NodeDbMerger<Position>::Merge(dst, src, true);
  EXPECT_EQ(dst.instrument_link.node, cu);
  EXPECT_EQ(dst.long_b.volume_today, 2);
  EXPECT_EQ(dst.short_a.volume_his, 3);
  EXPECT_EQ(dst.long_a.volume_today, 0);
  EXPECT_EQ(dst.last_price, 5);
  EXPECT_EQ(dst.unit_id, 3);

  Position other;
  other.instrument_link = {"SHFE.al2201", al};
  NodeDbMerger<Position>::Merge(dst, other, true);
  EXPECT_EQ(dst.instrument_link.key, "-");
  // The key turns to "-" before the node is considered, so the node stays at the last instrument
  // the members agreed on.
  EXPECT_EQ(dst.instrument_link.node, cu);
}

// Aggregates positions of one account and symbol over trading units; unit 0
// is held as itself.
class AdvanceViewTest : public ::testing::Test {
 protected:
  // Puts unit 0 in the place of the record's unit, so members of different units share one key,
  // and a unit 0 record gets its own key back.
  static std::string AccountSymbol(std::shared_ptr<const Position> p) {
    return p->user_key + "|0|" + p->exchange_id + "." + p->instrument_id;
  }

  NodeDb db;
  NodeDb::Reader& reader = *db.readers.front();
  // The reader's list holds views weakly, so this pointer is what keeps the view alive during a
  // test.
  std::shared_ptr<NodeDbAdvanceView<Position>> view = std::make_shared<NodeDbAdvanceView<Position>>(
      [](std::shared_ptr<const Position> p) {
        // The view must not pass a null value to its functions. The expectation does not stop the
        // test, so the return below checks p again before reading it.
        EXPECT_TRUE(p);
        return p && p->investor_id != "excluded";
      },
      [](std::shared_ptr<const Position> p) {
        EXPECT_TRUE(p);
        return p ? AccountSymbol(p) : "";
      });

  // Registration comes before any record is stored, so the view sees every change from the start.
  void SetUp() override {
    reader.advance_views.emplace_back(std::in_place_index<kTypePosition<Position>>, view);
  }

  // The margin is 10 per unit of volume, and both prices are equal, so expected aggregates are
  // easy to work out by hand.
  static std::shared_ptr<Position> Member(int unit_id, std::int32_t volume, double open_price,
                                          const std::string& instrument_id = "cu2201") {
    auto p = std::make_shared<Position>();
    p->user_key = "acc";
    p->exchange_id = "SHFE";
    p->instrument_id = instrument_id;
    p->investor_id = "inv";
    p->unit_id = unit_id;
    p->long_a.volume_today = volume;
    p->long_a.open_price = open_price;
    p->long_a.position_price = open_price;
    p->long_a.margin = volume * 10.0;
    p->instrument_link.key = p->symbol();
    return p;
  }

  NodePtr<Position> Aggregate(const std::string& key = "acc|0|SHFE.cu2201") {
    auto it = view->records.find(key);
    return it == view->records.end() ? nullptr : it->second;
  }
};

TEST_F(AdvanceViewTest, AFirstMemberMakesAnAggregateFromTheDefaultPosition) {
  db.ReplaceRecord(Member(1, 2, 110));
  NodePtr<Position> aggregate = Aggregate();
  ASSERT_NE(aggregate, nullptr);
  const Position& value = *aggregate->latest;
  EXPECT_EQ(value.long_a.volume_today, 2);
  EXPECT_EQ(value.long_a.open_price, 110);
  EXPECT_EQ(value.long_a.position_price, 110);
  EXPECT_EQ(value.long_a.margin, 20);
  EXPECT_EQ(value.user_key, "acc");
  EXPECT_EQ(value.investor_id, "inv");
  EXPECT_EQ(value.instrument_link.key, "SHFE.cu2201");
  EXPECT_TRUE(std::isnan(value.last_price));
  EXPECT_EQ(value.unit_id, 0);
  // Touching an aggregate sets its previous value to its latest one, so the two pointers are the
  // same object; the snapshot is not set.
  EXPECT_EQ(aggregate->previous, aggregate->latest);
  EXPECT_FALSE(aggregate->snapshot);
  EXPECT_EQ(view->changed.at("acc|0|SHFE.cu2201"), aggregate);
  EXPECT_EQ(view->records.size(), 1u);  // the member itself is not held
}

TEST_F(AdvanceViewTest, MembersMergeAndValuesAreNeverModifiedInPlace) {
  db.ReplaceRecord(Member(1, 3, 100));
  // Keeps the first value object alive, to show below that the second member's merge replaced it
  // and did not write into it.
  std::shared_ptr<const Position> earlier = Aggregate()->latest;
  db.ReplaceRecord(Member(2, 2, 110));
  EXPECT_EQ(Aggregate()->latest->long_a.volume_today, 5);
  // (2 * 110 + 3 * 100) / 5 = 104.
  EXPECT_DOUBLE_EQ(Aggregate()->latest->long_a.open_price, 104);
  EXPECT_EQ(earlier->long_a.volume_today, 3);

  // A member that changes is split out with its old value and merged back in.
  db.ReplaceRecord(Member(2, 4, 110));
  // 5 - 2 + 4 = 7: the old volume of the second member goes out before the new one comes in.
  EXPECT_EQ(Aggregate()->latest->long_a.volume_today, 7);
  EXPECT_EQ(Aggregate()->previous, Aggregate()->latest);
}

TEST_F(AdvanceViewTest, ARecordWhoseAggregateKeyIsItsOwnKeyIsHeldAsItself) {
  // The view stores the very node of the store here, so no merge runs and no copy is made.
  NodePtr<Position> unit_zero = db.ReplaceRecord(Member(0, 1, 100));
  EXPECT_EQ(Aggregate(), unit_zero);
  EXPECT_EQ(view->changed.at("acc|0|SHFE.cu2201"), unit_zero);
  EXPECT_EQ(unit_zero->latest->long_a.volume_today, 1);
}

TEST_F(AdvanceViewTest, AMemberMovingBetweenAggregatesLeavesTheOldOne) {
  db.ReplaceRecord(Member(1, 2, 110));
  // The same store record now counts for another symbol's aggregate (its key
  // function result changes while its own key stays).
  view->key_function = [](std::shared_ptr<const Position> p) {
    return p->investor_id == "moved" ? std::string("elsewhere") : AccountSymbol(p);
  };
  // The map only grows, so the entry from the first replacement would otherwise satisfy the count
  // checked at the end.
  view->changed.clear();
  auto moved = Member(1, 2, 110);
  moved->investor_id = "moved";
  db.ReplaceRecord(moved);
  // Split with the previous value, which belonged to the first aggregate.
  EXPECT_EQ(Aggregate()->latest->long_a.volume_today, 0);
  // The old aggregate's volume came back to 0, which resets its price.
  EXPECT_EQ(Aggregate()->latest->long_a.open_price, 0);
  EXPECT_EQ(Aggregate("elsewhere")->latest->long_a.volume_today, 2);
  // Each aggregate is reported under the key computed from its own value: the old one still
  // carries investor "inv", the new one took "moved" from its only member.
  EXPECT_EQ(view->changed.count("acc|0|SHFE.cu2201"), 1u);
  EXPECT_EQ(view->changed.count("elsewhere"), 1u);
}

TEST_F(AdvanceViewTest, AMemberThatStopsPassingOrIsErasedIsSplitOut) {
  db.ReplaceRecord(Member(1, 3, 100));
  db.ReplaceRecord(Member(2, 2, 110));
  auto excluded = Member(2, 2, 110);
  excluded->investor_id = "excluded";
  db.ReplaceRecord(excluded);
  // The new value fails the filter but the previous one passed, so the member is only split out:
  // (5 * 104 - 2 * 110) / 3 = 100.
  EXPECT_EQ(Aggregate()->latest->long_a.volume_today, 3);
  EXPECT_DOUBLE_EQ(Aggregate()->latest->long_a.open_price, 100);

  // Null content stands for an erase. With no latest value, the view falls back on the previous
  // one to find the aggregate to subtract from.
  NodeDb::Action* action =
      db.Enqueue("acc|1|SHFE.cu2201", ActionContent(std::in_place_index<kTypePosition<Position>>, nullptr));
  reader.ApplyActionContent<Position>(action, nullptr);
  EXPECT_EQ(Aggregate()->latest->long_a.volume_today, 0);
  EXPECT_EQ(Aggregate()->latest->long_a.open_price, 0);
  EXPECT_EQ(Aggregate()->latest->investor_id, "inv");  // texts stay
  EXPECT_EQ(view->records.size(), 1u);  // an aggregate outlives its members
}

TEST_F(AdvanceViewTest, AHeldRecordThatFailsLeavesAndIsReportedWhileItsSnapshotPasses) {
  NodePtr<Position> node = db.ReplaceRecord(Member(0, 1, 100));
  // The snapshot is set by hand to a value that passes the filter; that alone decides whether the
  // departure is reported.
  node->snapshot = node->latest;
  // The first replacement already reported this node, so its entry has to go before the check
  // means anything.
  view->changed.clear();
  auto excluded = Member(0, 1, 100);
  excluded->investor_id = "excluded";
  db.ReplaceRecord(excluded);
  // The record's aggregate key is its own key, so failing the filter removes it from the records
  // outright, with nothing to split.
  EXPECT_EQ(Aggregate(), nullptr);
  EXPECT_EQ(view->changed.at("acc|0|SHFE.cu2201"), node);
}

TEST(AdvanceViewOrderTest, OrderAggregatesStayTheDefaultOrder) {
  // A null filter lets every order take part. Orders have no merge rule, so the aggregate is
  // created but takes nothing from its member.
  NodeDb db;
  auto view = std::make_shared<NodeDbAdvanceView<Order>>(
      nullptr, [](std::shared_ptr<const Order> o) { return "all:" + o->user_key; });
  db.readers.front()->advance_views.emplace_back(std::in_place_index<kTypePosition<Order>>, view);
  auto order = std::make_shared<Order>();
  order->user_key = "acc";
  order->order_id = "1";
  order->volume_orign = 5;
  db.ReplaceRecord(order);
  ASSERT_EQ(view->records.count("all:acc"), 1u);
  std::shared_ptr<const Order> first = view->records.at("all:acc")->latest;
  EXPECT_EQ(first->user_key, "");
  EXPECT_EQ(first->volume_orign, 0);
  // Reported under the key of the default order's value.
  EXPECT_EQ(view->changed.count("all:"), 1u);

  // Applying the same record again splits and merges it, and each step creates a new value object
  // even though the content is equal. Holding the first one keeps its address from being reused,
  // so comparing pointers is meaningful.
  db.ReplaceRecord(order);
  EXPECT_NE(view->records.at("all:acc")->latest, first);
}

TEST(AdvanceViewOrderTest, MergeAndSplitNeedAKeyFunction) {
  NodeDbAdvanceView<Order> view(nullptr, nullptr);
  auto order = std::make_shared<const Order>();
  // Calling an empty std::function throws, and this happens before the records are looked at.
  EXPECT_THROW(view.MergeContent(order), std::bad_function_call);
  EXPECT_THROW(view.SplitContent(order), std::bad_function_call);
  view.key_function = [](std::shared_ptr<const Order>) { return std::string("k"); };
  // Splitting from an aggregate that does not exist returns null and, unlike merging, does not
  // create one.
  EXPECT_EQ(view.SplitContent(order), nullptr);
  EXPECT_TRUE(view.records.empty());
  NodePtr<Order> made = view.MergeContent(order);
  // Splitting the only member out returns the same node, which stays in the records.
  EXPECT_EQ(view.SplitContent(order), made);
}

TEST(AdvanceViewOrderTest, DroppedAggregatingViewsArePruned) {
  NodeDb db;
  auto& reader = *db.readers.front();
  auto view = std::make_shared<NodeDbAdvanceView<Order>>(nullptr, nullptr);
  reader.advance_views.emplace_back(std::in_place_index<kTypePosition<Order>>, view);
  // Drops the last owner, so the reader's weak entry expires.
  view.reset();
  auto position = std::make_shared<Position>();
  // The view was for orders, yet replacing a position is enough to have its expired entry removed.
  db.ReplaceRecord(position);
  EXPECT_TRUE(reader.advance_views.empty());
}

}  // namespace
}  // namespace kplib
