/*
 * Opens a window in two phases on the calling thread. First a chart command is built from the
 * symbol and the window's length, sent, and the core stepped until it is finished; then the core
 * is stepped until looking up the series and refreshing the window gives it a last_id. While the
 * interpreter lock is held, steps are kept short so that signal handlers run between them. The
 * argument checks are separate and must come before a window is made, as its buffer needs a
 * positive length.
 */
#include "engine/window_subscription.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "kplib/series.h"
#include "support/common.h"
#include "support/log.h"
#include "support/step_turn.h"

namespace DaRar2 {
namespace {

constexpr std::int32_t kSecondsPerDay = 86400;
// The status of a command the core is done with, taken or refused alike; error_code tells the two
// apart, so it is read after this status is reached.
constexpr std::int32_t kFinished = 2;
// 64 bits wide so that the product with a 32-bit duration is too: 300 seconds already give
// 300'000'000'000.
constexpr std::int64_t kNanoPerSecond = 1'000'000'000;

std::string TickLengthMessage(std::int32_t data_length) {
  return "Tick 数据序列长度 " + std::to_string(data_length) + " 错误, 请检查序列长度是否填写正确.";
}

const char* const kKlineLengthMessage = "K 线数据序列长度错误, 请检查参数是否填写正确.";

void LogRefused(const char* message) {
  logger.With("level", "info").With("msg", message).Emit(jotlog::kLevelInfo);
}

// As kplib::SyncRequest, hearing Ctrl-C between steps: the core makes a long
// K-line history over many short steps before it finishes the subscription.
void SendChart(const FillContext& context, const std::shared_ptr<kplib::md::SubscribeChartLatest>& chart) {
  // The command may be finished when this returns, and then no step is made. The wait below has no
  // time limit of its own: context.limit starts to count in WaitFirstFill.
  context.api->SendRequest(chart);
  while (chart->status != kFinished) {
    RunSignalHandlers();
    context.api->RunOnce(HoldsInterpreterLock() ? kSignalCheckMs : std::numeric_limits<std::int64_t>::max());
  }
}

// Steps the core until `filled` holds. Before each step the limit is tested;
// after it, unless the replay is not ready, `refresh` looks the series up and
// refreshes the window. The core answers a subscription with the history in
// the step that took it, so the series is first looked up before any further
// step, which would wait for the market's next tick.
void WaitFirstFill(const FillContext& context, const std::function<bool()>& filled,
                   const std::function<void()>& refresh, const std::string& timeout_message) {
  using Clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time neither shortens nor prolongs the wait.
  const Clock::time_point start = Clock::now();
  // The function is empty when live, and calling an empty std::function throws, so its presence is
  // tested first.
  if (!context.replay_not_ready || !context.replay_not_ready()) refresh();
  while (!filled()) {
    const Clock::duration waited = Clock::now() - start;
    // Tested after `filled`, so data that came with the last step count even if that step ran past
    // the limit.
    if (waited > context.limit) throw std::runtime_error(timeout_message);
    RunSignalHandlers();
    // Rounded up: with 0.4 ms left the step gets 1 ms. Rounding down would give 0 and spin through
    // empty steps until the limit passed.
    const std::int64_t left_ms = std::chrono::ceil<std::chrono::milliseconds>(context.limit - waited).count();
    std::int64_t step = std::min(context.run_timeout, left_ms);
    if (HoldsInterpreterLock()) step = std::min(step, kSignalCheckMs);
    context.api->RunOnce(step);
    // Goes back through the limit test, so a replay that never becomes ready still ends in the
    // time-out.
    if (context.replay_not_ready && context.replay_not_ready()) continue;
    refresh();
  }
}

}  // namespace

void CheckTickLength(std::int32_t data_length) {
  if (data_length < 1) throw std::invalid_argument(TickLengthMessage(data_length));
}

void CheckKlineArguments(std::int32_t duration_seconds, std::int32_t data_length) {
  if (data_length < 1) throw std::invalid_argument(kKlineLengthMessage);
  // Up to a day, any whole number of seconds passes, such as 7. Above it, 172800 passes as two
  // days, while 90000 leaves 3600 and is refused.
  if (duration_seconds < 1 || (duration_seconds > kSecondsPerDay && duration_seconds % kSecondsPerDay != 0)) {
    throw std::invalid_argument("K 线数据周期 " + std::to_string(duration_seconds) + " 错误, 请检查参数是否填写正确.");
  }
}

std::string KlineWindowKey(const std::string& symbol, std::int32_t duration_seconds) {
  return symbol + std::to_string(duration_seconds);
}

std::shared_ptr<TickWrapper> NewTickWindow(std::int32_t data_length) {
  try {
    return std::make_shared<TickWrapper>(data_length);
  } catch (const std::bad_alloc&) {
    // The caller sees a length too large for the machine as the same error, with the same text, as
    // a length below 1.
    throw std::invalid_argument(TickLengthMessage(data_length));
  }
}

std::shared_ptr<KlineWrapper> NewKlineWindow(std::int32_t duration_seconds, std::int32_t data_length) {
  try {
    return std::make_shared<KlineWrapper>(duration_seconds, data_length);
  } catch (const std::bad_alloc&) {
    throw std::invalid_argument(kKlineLengthMessage);
  }
}

std::shared_ptr<kplib::md::SubscribeChartLatest> TickChart(const std::string& symbol, std::int32_t data_length,
                                                           const std::string& request_id) {
  auto chart = std::make_shared<kplib::md::SubscribeChartLatest>();
  // "SHFE.cu2201" with request id "16807" gives "darar2_sub_tick_SHFE_cu220116807".
  chart->chart_id = "darar2_sub_tick_" + TrimSymbol(symbol) + request_id;
  chart->symbols = {symbol};
  chart->duration = 0;
  chart->view_width = data_length;
  return chart;
}

std::shared_ptr<kplib::md::SubscribeChartLatest> KlineChart(const std::string& symbol, std::int32_t duration_seconds,
                                                            std::int32_t data_length, const std::string& request_id) {
  auto chart = std::make_shared<kplib::md::SubscribeChartLatest>();
  chart->chart_id = "darar2_sub_kline_" + TrimSymbol(KlineWindowKey(symbol, duration_seconds)) + request_id;
  chart->symbols = {symbol};
  chart->duration = duration_seconds * kNanoPerSecond;
  chart->view_width = data_length;
  return chart;
}

void SubscribeTickWindow(TickWrapper& window, const std::string& symbol, const std::string& request_id,
                         const FillContext& context) {
  const auto chart = TickChart(symbol, window.data_length, request_id);
  SendChart(context, chart);
  // Returns before any lookup: last_id stays -1 and nothing is thrown, so the caller can tell a
  // refusal by the empty window alone.
  if (chart->error_code != 0) return LogRefused("req_subscribe_tick failed");
  WaitFirstFill(
      context, [&window] { return window.last_id != -1; },
      [&] {
        // The series is kept even when it has no ids yet. If the wait then times out, a later
        // Slide can still fill the window from it.
        window.series = context.api->GetSeriesDb()->tick_series.Find(symbol);
        if (window.series) window.Slide();
      },
      "获取 " + symbol + " 的 Tick 超时, 请检查客户端及网络是否正常.");
}

void SubscribeKlineWindow(KlineWrapper& window, const std::string& symbol, const std::string& request_id,
                          const FillContext& context) {
  const auto chart = KlineChart(symbol, window.duration, window.data_length, request_id);
  SendChart(context, chart);
  if (chart->error_code != 0) return LogRefused("req_subscribe_kline failed");
  WaitFirstFill(
      context, [&window] { return window.last_id != -1; },
      [&] {
        // A symbol without K-line series leaves the series found before, if any.
        if (const auto by_duration = context.api->GetSeriesDb()->kline_series.Find(symbol)) {
          // Series are keyed by nanoseconds, as the chart's duration is, and not by the window's
          // seconds: 60 is looked up as 60'000'000'000.
          window.series = by_duration->Find(chart->duration);
        }
        window.RunOnce();
      },
      "获取 " + symbol + " (" + std::to_string(window.duration) + ") 的K线超时，请检查客户端及网络是否正常.");
}

}  // namespace DaRar2
