#pragma once

// The time-out of the core step that wait_update(deadline) runs.

#include <cstdint>

namespace DaRar2 {

// Milliseconds for one core step. In backtest mode 0. A deadline whose
// absolute value is at most 1e-6, or that is not finite, means none and
// gives `no_deadline_ms`. Otherwise the whole milliseconds from `now_seconds`
// to `deadline` (the fraction dropped): 0 once the deadline has passed, and
// `no_deadline_ms` when the wait would not fit in 64 bits.
std::int64_t StepTimeoutMs(double deadline, double now_seconds, bool backtest_mode, std::int64_t no_deadline_ms);

}  // namespace DaRar2
