#pragma once

// The account history of a replay: every fill as a type-3 record and a funds
// snapshot per trading day as a type-8 record, for the backtest report. The
// core owns one per API object; it stays empty outside a replay.

#include <cstdint>
#include <vector>

#include "kplib/future_records.h"

namespace kplib {

class AccountHisDb {
 public:
  // Keeps `record`; `core_num_1` is its time (ns since the epoch). Records of
  // equal time keep the order they were added in.
  void Add(future::AccountHisRecord record);

  // Copies of the records whose time lies in [start, end], in time order.
  std::vector<future::AccountHisRecord> GetRecords(std::int64_t start, std::int64_t end) const;

 private:
  std::vector<future::AccountHisRecord> records_;  // in time order
};

}  // namespace kplib
