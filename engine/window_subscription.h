#pragma once

// Opening a tick or K-line window: the argument checks, the chart
// subscription that asks the core for the series, and the wait for the first
// data. ZvPythonApi::GetTickSerial and GetKlineSerial are made of these; they
// take only what they need of the engine, so they run against any core.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/zv_api.h"
#include "engine/kline_wrapper.h"
#include "engine/tick_wrapper.h"
#include "kplib/commands.h"

namespace DaRar2 {

inline constexpr std::chrono::seconds kFirstFillLimit{60};

// What the first fill takes from the engine.
struct FillContext {
  std::shared_ptr<kplib::ZvApi> api;  // not null
  std::int64_t run_timeout = std::numeric_limits<std::int64_t>::max();  // ms, the engine's core-step time-out
  // Backtest only: true while the replay is not ready this round (status 1);
  // such a step is repeated without looking at the series. Empty when live.
  std::function<bool()> replay_not_ready = {};
  std::chrono::nanoseconds limit = kFirstFillLimit;
};

// std::invalid_argument "Tick 数据序列长度 <n> 错误, 请检查序列长度是否填写正确."
// when data_length < 1.
void CheckTickLength(std::int32_t data_length);

// std::invalid_argument: the length message when data_length < 1; else the
// duration message when duration_seconds < 1, or above a day and not a whole
// number of days.
void CheckKlineArguments(std::int32_t duration_seconds, std::int32_t data_length);

// The key of a K-line window and of its frames: the symbol directly followed
// by the duration in decimal ("SHFE.cu2201" and 60 give "SHFE.cu220160").
std::string KlineWindowKey(const std::string& symbol, std::int32_t duration_seconds);

// A new empty window (arguments checked above). Throws std::invalid_argument
// with the length message when its buffer cannot be had. Needs the
// interpreter lock.
std::shared_ptr<TickWrapper> NewTickWindow(std::int32_t data_length);
std::shared_ptr<KlineWrapper> NewKlineWindow(std::int32_t duration_seconds, std::int32_t data_length);

// The chart subscriptions of a window; `request_id` ends the chart id.
std::shared_ptr<kplib::md::SubscribeChartLatest> TickChart(const std::string& symbol, std::int32_t data_length,
                                                           const std::string& request_id);
std::shared_ptr<kplib::md::SubscribeChartLatest> KlineChart(const std::string& symbol, std::int32_t duration_seconds,
                                                            std::int32_t data_length, const std::string& request_id);

// Sends the window's chart subscription and steps the core until the command
// is finished, as kplib::SyncRequest does but running the signal handlers
// between steps (a Python handler's exception, KeyboardInterrupt for Ctrl-C,
// ends the call); then steps the core until the window has its first data (last_id not -1), looking its
// series up once the subscription is taken (unless the replay is not ready)
// and after every step. Each step gets the engine's run_timeout, cut to
// the time left of context.limit. A refused subscription is logged at info
// ("req_subscribe_tick failed", "req_subscribe_kline failed") and leaves the
// window empty, without waiting. After context.limit without data, throws
// std::runtime_error "获取 <symbol> 的 Tick 超时, 请检查客户端及网络是否正常."
// or "获取 <symbol> (<duration>) 的K线超时，请检查客户端及网络是否正常."; the
// window keeps what the wait gave it. Errors of the core propagate. The
// interpreter lock, when held, stays held throughout.
void SubscribeTickWindow(TickWrapper& window, const std::string& symbol, const std::string& request_id,
                         const FillContext& context);
void SubscribeKlineWindow(KlineWrapper& window, const std::string& symbol, const std::string& request_id,
                          const FillContext& context);

}  // namespace DaRar2
