/*
 * Keeps account records sorted by time and selects from them. Add maintains the order that the
 * binary searches in GetRecords rely on. Slot1 filters and groups a list handed to it, and Slot2
 * flattens the groups Slot1 returns; neither touches the stored records.
 */
#include "core/account_his_db.h"

#include <algorithm>
#include <utility>

#include "core/trading_day.h"

namespace kplib {
namespace {

bool EarlierThan(const future::AccountHisRecord& record, std::int64_t time) { return record.core_num_1 < time; }
bool LaterThan(std::int64_t time, const future::AccountHisRecord& record) { return time < record.core_num_1; }

std::int32_t TradingDayOfRecord(const future::AccountHisRecord& record, int grouping) {
  return grouping == AccountHisDb::kWhole ? 0 : core::TradingDayOf(record.core_num_1).yyyymmdd;
}

}  // namespace

void AccountHisDb::Add(future::AccountHisRecord record) {
  // The upper bound lies past equal times: with 10, 20, 20 stored, another 20 goes to index 3.
  const auto at = std::upper_bound(records_.begin(), records_.end(), record.core_num_1, LaterThan);
  records_.insert(at, std::move(record));
}

std::vector<future::AccountHisRecord> AccountHisDb::GetRecords(std::int64_t start, std::int64_t end) const {
  if (start > end) return {};
  const auto first = std::lower_bound(records_.begin(), records_.end(), start, EarlierThan);
  const auto last = std::upper_bound(first, records_.end(), end, LaterThan);
  return {first, last};
}


std::vector<AccountHisGroup> AccountHisDb::Slot1(std::vector<future::AccountHisRecord> records, int grouping,
                                                 const Predicate& keep) const {
  std::vector<AccountHisGroup> groups;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The predecessor comes from the unfiltered list, so `keep` sees it even when it was itself
    // rejected.
    if (!keep(records[i == 0 ? 0 : i - 1], records[i])) continue;
    const std::int32_t day = TradingDayOfRecord(records[i], grouping);
    // Only the last group is compared, so the input should be in time order: days A, B, A would
    // give three groups. Under kWhole the day is 0 throughout, which leaves one group.
    if (groups.empty() || groups.back().trading_day != day) groups.push_back({day, {}});
    groups.back().records.push_back(records[i]);
  }
  return groups;
}

std::vector<future::AccountHisRecord> AccountHisDb::Slot2(std::vector<future::AccountHisRecord> records,
                                                          int grouping, const Predicate& keep) const {
  std::vector<AccountHisGroup> groups = Slot1(std::move(records), grouping, keep);
  if (grouping == kWhole) {  // at most one group
    return groups.empty() ? std::vector<future::AccountHisRecord>{} : std::move(groups.front().records);
  }
  std::vector<future::AccountHisRecord> kept;
  kept.reserve(groups.size());
  // `back()` is valid because Slot1 creates a group only when it has a record to put in it.
  for (AccountHisGroup& group : groups) kept.push_back(std::move(group.records.back()));
  return kept;
}

}  // namespace kplib
