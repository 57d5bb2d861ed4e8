/*
 * Checks the write path on its own, without step handling: records reach nodes and views under the
 * given key, the action queue stays short, and a throwing view callback does not cut the work off
 * halfway.
 */
#include "core/store_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kplib::core {
namespace {

template <class T>
ActionContent Content(std::shared_ptr<T> record) {
  return ActionContent(std::in_place_index<kTypePosition<T>>, std::move(record));
}

// The pointer is empty but still typed: the variant's index tells which record type the key is
// erased from.
template <class T>
ActionContent Erasure() {
  return ActionContent(std::in_place_index<kTypePosition<T>>, std::shared_ptr<T>());
}

int QueueLength(const NodeDb& db) {
  int length = 0;
  for (const NodeDb::Action* action = db.head; action != nullptr; action = action->next) ++length;
  return length;
}

TEST(StoreWriterTest, AppliesAnyRecordUnderItsKeyThroughTheViews) {
  NodeDb db;
  auto notices = db.CreateView<future::Notice>();
  auto notice = std::make_shared<future::Notice>();
  notice->content = "hello";
  ApplyToStore(db, "n|1", Content(notice));
  ApplyToStore(db, "md_session", Content(std::make_shared<md::Session>()));

  NodePtr<future::Notice> node = db.Find<future::Notice>("n|1");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->latest, notice);
  // Once an apply is complete, `previous` has caught up with `latest`.
  EXPECT_EQ(node->previous, notice);
  EXPECT_EQ(notices->GetRecords().at("n|1"), node);
  EXPECT_NE(db.Find<md::Session>("md_session"), nullptr);

  ApplyToStore(db, "n|1", Erasure<future::Notice>());
  EXPECT_EQ(db.Find<future::Notice>("n|1"), nullptr);
  // The held pointer keeps the node alive after it has left the store, now with an empty `latest`.
  EXPECT_FALSE(node->latest);
  EXPECT_TRUE(notices->GetRecords().empty());
}

// The queue keeps only the reader's current action, however many records go
// through it; actions queued by ReplaceRecord are freed by the next apply.
TEST(StoreWriterTest, AppliedActionsAreFreed) {
  NodeDb db;
  auto& reader = *db.readers.front();
  for (int i = 0; i < 10000; ++i) {
    auto instrument = std::make_shared<md::Instrument>();
    // Seven symbols take turns, so most applies overwrite an existing record.
    instrument->symbol = "SHFE.cu" + std::to_string(i % 7);
    ApplyToStore(db, instrument->symbol, Content(instrument));
    ASSERT_EQ(QueueLength(db), 1);
  }
  EXPECT_EQ(db.head, db.tail);
  EXPECT_EQ(reader.current, db.tail);
  // The single reader stands on the tail and has left `origin`, hence 1 and 0.
  EXPECT_EQ(db.tail->pending.load(), 1);
  EXPECT_EQ(db.origin->pending.load(), 0);

  for (const char* id : {"1", "2", "3"}) {
    auto order = std::make_shared<future::Order>();
    order->user_key = "acc";
    order->order_id = id;
    db.ReplaceRecord(order);
  }
  // One action kept from the loop plus three from ReplaceRecord; the next apply adds a fifth and
  // frees the four before it.
  EXPECT_EQ(QueueLength(db), 4);
  ApplyToStore(db, "acc|1", Erasure<future::Order>());
  EXPECT_EQ(QueueLength(db), 1);
  EXPECT_EQ(db.tail->key, "acc|1");
}

TEST(StoreWriterTest, AViewExceptionComesAfterTheApplyAndTheFreeing) {
  NodeDb db;
  // Leaves an action in the queue, so the throwing apply below has one to free; without that the
  // length would be 2.
  ApplyToStore(db, "n|0", Content(std::make_shared<future::Notice>()));
  auto view = db.CreateView<future::Notice>();
  view->AddUpdateCallback("x", [](NodePtr<future::Notice>) { throw std::runtime_error("callback"); });
  EXPECT_THROW(ApplyToStore(db, "n|1", Content(std::make_shared<future::Notice>())), std::runtime_error);
  EXPECT_EQ(QueueLength(db), 1);
  NodePtr<future::Notice> node = db.Find<future::Notice>("n|1");
  ASSERT_NE(node, nullptr);
  // Equal values show that the apply ran to its end despite the exception.
  EXPECT_EQ(node->previous, node->latest);
}

}  // namespace
}  // namespace kplib::core
