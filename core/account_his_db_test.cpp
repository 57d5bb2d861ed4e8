/*
 * Adds records out of time order and joins the data of each query's result into one string, so one
 * comparison checks both selection and order.
 */
#include "core/account_his_db.h"

#include <gtest/gtest.h>

namespace kplib {
namespace {

future::AccountHisRecord Record(std::int64_t time, std::int32_t type, const char* data) {
  future::AccountHisRecord record;
  // The windows below select and sort by this field.
  record.core_num_1 = time;
  record.type = type;
  record.data = data;
  return record;
}

TEST(AccountHisDbTest, GivesTheRecordsOfAClosedWindowInTimeOrder) {
  AccountHisDb db;
  EXPECT_TRUE(db.GetRecords(INT64_MIN, INT64_MAX).empty());
  db.Add(Record(30, 8, "c"));
  db.Add(Record(10, 3, "a"));
  db.Add(Record(30, 3, "d"));  // after the record of equal time added before it
  db.Add(Record(20, 3, "b"));

  std::string order;
  for (const auto& record : db.GetRecords(INT64_MIN, INT64_MAX)) order += record.data;
  EXPECT_EQ("abcd", order);
  order.clear();
  // Both bounds are inclusive: 20 admits b, 30 admits c and d.
  for (const auto& record : db.GetRecords(20, 30)) order += record.data;
  EXPECT_EQ("bcd", order);
  EXPECT_TRUE(db.GetRecords(31, 40).empty());
  // Reversed bounds give an empty result.
  EXPECT_TRUE(db.GetRecords(30, 20).empty());
}

}  // namespace
}  // namespace kplib
