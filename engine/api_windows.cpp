/*
 * Creates tick and kline windows on first request and returns the stored one afterwards. Both
 * methods check the symbol, then the numbers, then look in their map, so a repeated call with bad
 * arguments is still refused. A new window is stored and then subscribed with a context that tells
 * the filling how to step the core.
 */
#include "core/backtest_service.h"
#include "engine/api_impl.h"
#include "engine/kline_wrapper.h"
#include "engine/tick_wrapper.h"
#include "engine/window_subscription.h"

namespace DaRar2 {

namespace {

// In a backtest a step taken while the replay is not ready is taken again.
FillContext WindowFillContext(const std::shared_ptr<kplib::ZvApi>& core, std::int64_t run_timeout,
                              const std::shared_ptr<kplib::md::BackTestService>& replay) {
  FillContext context{core, run_timeout, {}};
  // Left empty in live mode. The lambda owns a share of the replay, so it stays valid wherever the
  // context is copied.
  if (replay) context.replay_not_ready = [replay] { return replay->GetStatus() == 1; };
  return context;
}

}  // namespace

std::shared_ptr<TickWrapper> ZvPythonApi::GetTickSerial(const std::string& symbol, std::int32_t data_length) {
  const StepTurn::Hold turn = TakeTurn();
  EnsureInsValid(symbol);
  CheckTickLength(data_length);
  // The symbol alone is the key: asking for 500 rows after 200 returns the first window, still
  // with 200.
  if (const auto it = tick_windows.find(symbol); it != tick_windows.end()) return it->second;
  auto window = NewTickWindow(data_length);
  tick_windows.emplace(symbol, window);
  SubscribeTickWindow(*window, symbol, NextRequestId(), WindowFillContext(Core(), run_timeout, api_options.backtest_service));
  return window;
}

std::shared_ptr<KlineWrapper> ZvPythonApi::GetKlineSerial(const std::string& symbol, std::int32_t duration_seconds,
                                                          std::int32_t data_length) {
  const StepTurn::Hold turn = TakeTurn();
  EnsureInsValid(symbol);
  CheckKlineArguments(duration_seconds, data_length);
  // The duration is part of the key and the length is not, so 60 and 300 seconds of one symbol are
  // two windows.
  const std::string key = KlineWindowKey(symbol, duration_seconds);
  if (const auto it = kline_windows.find(key); it != kline_windows.end()) return it->second;
  auto window = NewKlineWindow(duration_seconds, data_length);
  kline_windows.emplace(key, window);
  SubscribeKlineWindow(*window, symbol, NextRequestId(),
                       WindowFillContext(Core(), run_timeout, api_options.backtest_service));
  return window;
}

}  // namespace DaRar2
