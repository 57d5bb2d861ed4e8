#include "engine/step_timeout.h"

#include <cmath>

namespace DaRar2 {

std::int64_t StepTimeoutMs(double deadline, double now_seconds, bool backtest_mode, std::int64_t no_deadline_ms) {
  if (backtest_mode) return 0;
  if (!(std::fabs(deadline) > 1e-6) || !std::isfinite(deadline)) return no_deadline_ms;
  const double left_ms = (deadline - now_seconds) * 1000.0;
  if (!(left_ms > 0.0)) return 0;
  // 2^63 as a double: anything at or above it does not fit.
  if (left_ms >= 9223372036854775808.0) return no_deadline_ms;
  return static_cast<std::int64_t>(left_ms);
}

}  // namespace DaRar2
