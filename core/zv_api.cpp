/*
 * Answers clock and tick-grid questions for a live core, and builds a blocking request from
 * SendRequest and RunOnce.
 */
#include "core/zv_api.h"

#include <cstdint>
#include <limits>

#include "core/calendar.h"
#include "core/clock.h"
#include "core/local_core.h"
#include "core/market/day_path.h"
#include "kplib/commands.h"

namespace kplib {

std::shared_ptr<ZvApi> ZvApi::Create(const ZvApiOptions& options, jotlog::Logger& logger) {
  return core::LocalCore::Create(options, logger);
}

std::int64_t ZvApi::Now() const { return NowAsEpochNano(); }

std::int64_t ZvApi::NextMarketStep(std::int64_t time) const {
  // Flooring first, then adding a whole interval, keeps the result strictly later: with
  // half-second ticks, 1.2 s gives 1.5 s and 1.5 s gives 2.0 s.
  return core::FloorDiv(time, core::kTickInterval) * core::kTickInterval + core::kTickInterval;
}

std::int64_t ZvApi::NextQuoteStep(const std::string& /*symbol*/, std::int64_t time) const {
  return NextMarketStep(time);
}

// Other pending commands and market events advance during these steps too.
void SyncRequest(const std::shared_ptr<ZvApi>& api, const std::shared_ptr<UserCommand>& command) {
  api->SendRequest(command);
  // A step with the command pending does not wait; one without waits for work.
  while (command->status != 2) api->RunOnce(std::numeric_limits<std::int64_t>::max());
}

}  // namespace kplib
