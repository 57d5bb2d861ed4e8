#include "core/account_his_db.h"

#include <algorithm>
#include <utility>

namespace kplib {
namespace {

bool EarlierThan(const future::AccountHisRecord& record, std::int64_t time) { return record.core_num_1 < time; }
bool LaterThan(std::int64_t time, const future::AccountHisRecord& record) { return time < record.core_num_1; }

}  // namespace

void AccountHisDb::Add(future::AccountHisRecord record) {
  const auto at = std::upper_bound(records_.begin(), records_.end(), record.core_num_1, LaterThan);
  records_.insert(at, std::move(record));
}

std::vector<future::AccountHisRecord> AccountHisDb::GetRecords(std::int64_t start, std::int64_t end) const {
  if (start > end) return {};
  const auto first = std::lower_bound(records_.begin(), records_.end(), start, EarlierThan);
  const auto last = std::upper_bound(first, records_.end(), end, LaterThan);
  return {first, last};
}

}  // namespace kplib
