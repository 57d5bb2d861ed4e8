#pragma once

// The account history of a replay: every fill as a type-3 record and a funds
// snapshot per trading day as a type-8 record, for the backtest report. The
// core owns one per API object; it stays empty outside a replay.

#include <cstdint>
#include <functional>
#include <vector>

#include "kplib/future_records.h"

namespace kplib {

// The records of one trading day that a selection kept.
struct AccountHisGroup {
  std::int32_t trading_day = 0;  // yyyymmdd; 0 for the group of every day
  std::vector<future::AccountHisRecord> records;
};

class AccountHisDb {
 public:
  // Whether to keep `record`, given the record before it in the list (the
  // record itself for the first).
  using Predicate = std::function<bool(const future::AccountHisRecord& previous,
                                       const future::AccountHisRecord& record)>;
  // How Slot1 groups and Slot2 thins what the predicate keeps.
  static constexpr int kWhole = 1;   // one group; every record
  static constexpr int kPerDay = 2;  // a group per trading day; the last record of each trading day
  // Keeps `record`; `core_num_1` is its time (ns since the epoch). Records of
  // equal time keep the order they were added in.
  void Add(future::AccountHisRecord record);

  // Copies of the records whose time lies in [start, end], in time order.
  std::vector<future::AccountHisRecord> GetRecords(std::int64_t start, std::int64_t end) const;

  // The records of `records` that `keep` selects, in list order, grouped as
  // `grouping` says (kWhole or kPerDay; any other value groups per day).
  std::vector<AccountHisGroup> Slot1(std::vector<future::AccountHisRecord> records, int grouping,
                                     const Predicate& keep) const;
  // The same, flat; kPerDay keeps the last selected record of each trading day.
  std::vector<future::AccountHisRecord> Slot2(std::vector<future::AccountHisRecord> records, int grouping,
                                              const Predicate& keep) const;

 private:
  std::vector<future::AccountHisRecord> records_;  // in time order
};

}  // namespace kplib
