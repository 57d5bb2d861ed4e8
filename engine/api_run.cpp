#include <memory>

#include "core/clock.h"
#include "core/zv_api.h"
#include "engine/api_impl.h"
#include "engine/kline_wrapper.h"
#include "engine/step_timeout.h"
#include "engine/tick_wrapper.h"
#include "engine/window_refresh.h"

namespace DaRar2 {

bool ZvPythonApi::RunOnce(double deadline) {
  // Held for the step: nothing in it may release the core under us.
  const std::shared_ptr<kplib::ZvApi> core = Core();
  const double now_seconds = static_cast<double>(kplib::NowAsEpochNano()) / 1e9;
  const int result = core->RunOnce(StepTimeoutMs(deadline, now_seconds, backtest_mode, run_timeout));
  if (!backtest_mode && result == 0) return false;

  for (const auto& entry : tick_windows) RefreshWindow(*entry.second);
  for (const auto& entry : kline_windows) RefreshWindow(*entry.second);
  // Then, once they exist: the market-maker strategies, the target-position
  // agents and the queued trading-status messages, in that order; in backtest
  // mode, the replay clock and the end of the replay.
  return true;
}

}  // namespace DaRar2
