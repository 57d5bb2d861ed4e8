/*
 * Drives the core from the calling thread until something is done or time runs out. RunUntilReady
 * polls a caller's condition and takes the interpreter lock back between steps; ZvSyncRequest
 * sends a command and polls its status with the lock released. Both take the step turn first and
 * measure time on the steady clock, so changes of the wall clock do not matter.
 */
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>

#include "core/zv_api.h"
#include "kplib/commands.h"
#include "support/common.h"
#include "support/step_turn.h"

namespace DaRar2 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kFinished = 2;

}  // namespace

void RunUntilReady(const std::shared_ptr<kplib::ZvApi>& api, const std::function<bool()>& condition,
                   std::int32_t limit_seconds) {
  const StepTurn::Hold turn(StepTurnOf(api));
  const Clock::time_point start = Clock::now();
  while (!condition()) {
    RunSignalHandlers();
    if (Clock::now() - start > std::chrono::seconds(limit_seconds)) {
      throw std::runtime_error("接收数据超时，请检查客户端及网络是否正常.");
    }
    // Lives for one iteration, so the lock is held again before the condition is tested.
    ReleasedInterpreterLock released;
    api->RunOnce(released.Released() ? std::min<std::int64_t>(limit_seconds, kSignalCheckMs) : limit_seconds);
  }
}

void ZvSyncRequest(const std::shared_ptr<kplib::ZvApi>& api, const std::shared_ptr<kplib::UserCommand>& command,
                   std::int64_t step_timeout_ms, std::chrono::milliseconds overall_limit) {
  const StepTurn::Hold turn(StepTurnOf(api));
  ReleasedInterpreterLock released;
  const Clock::time_point deadline = Clock::now() + overall_limit;
  api->SendRequest(command);
  while (command->status != kFinished) {
    released.RunSignalHandlers();
    // Steps are shortened near the end so the bound holds to within one step.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Rounding up turns 0.3 ms left into a 1 ms step instead of a premature time-out; zero or less
    // means the deadline has passed.
    if (left.count() <= 0) {
      throw std::runtime_error("等待命令完成超时: 类型 " + std::to_string(command->type) + " 的命令在 " +
                               std::to_string(overall_limit.count()) +
                               " 毫秒内未完成，请检查客户端及网络是否正常.");
    }
    std::int64_t step = std::min<std::int64_t>(step_timeout_ms, left.count());
    if (released.Released()) step = std::min(step, kSignalCheckMs);
    api->RunOnce(step);
  }
}

}  // namespace DaRar2
