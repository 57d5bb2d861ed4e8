#include "extensions/market_maker.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/extension/market_maker_strategy.h"
#include "engine/api_impl.h"
#include "kplib/node_db.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kTimeRangeError[] = "做市时间段格式错误.";

// pybind11's conversion, with an error that names the setting and the value.
template <class T>
T Convert(const char* key, const py::handle& value, const char* type_name) {
  try {
    return value.cast<T>();
  } catch (const py::cast_error&) {
    throw std::runtime_error("做市参数 " + std::string(key) + " 的值 " + py::repr(value).cast<std::string>() +
                             " 无法转换为 " + type_name + " (本次调用中排在它之前的参数已生效).");
  }
}

// The digits of an hhmmss text, read as strtol reads base 10.
std::int32_t TimeOfDay(const py::handle& item) {
  const std::string text = Convert<std::string>("time_range", item, "str");
  return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

void AddTimeRanges(kplib::extension::MarketMakerStrategy& strategy, const py::handle& value) {
  if (!py::isinstance<py::list>(value)) throw std::invalid_argument(kTimeRangeError);
  for (const py::handle element : value) {
    const py::tuple pair = py::isinstance<py::tuple>(element) ? py::reinterpret_borrow<py::tuple>(element)
                                                               : py::tuple(py::reinterpret_borrow<py::object>(element));
    if (pair.size() != 2) throw std::invalid_argument(kTimeRangeError);
    const std::int32_t start = TimeOfDay(pair[0]);
    const std::int32_t end = TimeOfDay(pair[1]);
    strategy.time_ranges[start] = true;
    strategy.time_ranges[end] = false;
  }
}

}  // namespace

ZvMarketMaker::ZvMarketMaker(py::object api, const std::string& symbol) {
  const std::shared_ptr<ZvPythonApi> engine = api.cast<std::shared_ptr<ZvPythonApi>>();
  // A closed engine has no core: GetQuote below refuses it.
  api_ = engine->api;
  if (engine->accounts.size() > 1) throw std::invalid_argument("做市模块暂不支持多账户模式");
  account_key_ = engine->accounts.begin()->first;
  auto strategy = kplib::extension::MarketMakerStrategy::Create(api_);
  strategy->quote = engine->GetQuote(symbol);
  strategy->net_position_limit = 100;
  strategy->close_profit_limit = 10000.0;
  strategy->quote_spread_2 = 1;
  strategy->quote_volume_2 = 1;
  strategy->Init(account_key_);
  strategy->quote_spread_2 = 0;
  strategy->quote_volume_2 = 0;
  engine->AddMarketMakerStrategy(strategy);
  strategy_ = std::move(strategy);
  engine_ = engine;
}

std::string ZvMarketMaker::GetStatus() const {
  if (!strategy_->running) return "NOT_RUNNING";
  return strategy_->status_msg == kplib::extension::MarketMakerStrategy::kRunningMessage ? "RUNNING" : "PAUSE";
}

std::string ZvMarketMaker::GetStatusMsg() const { return strategy_->status_msg; }

void ZvMarketMaker::Stop(const std::string& reason) {
  strategy_->Stop(reason);
  const std::shared_ptr<ZvPythonApi> engine = engine_.lock();
  if (!engine || !engine->api) return;
  const auto start = std::chrono::steady_clock::now();
  while (HasAliveOrders()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(kStopWaitNs)) break;
    api_->RunOnce(0);
    strategy_->RunOnce();
  }
}

bool ZvMarketMaker::HasAliveOrders() const {
  const kplib::NodeTable<kplib::future::Order> orders = api_->GetNodeDb()->Table<kplib::future::Order>();
  for (const auto& [key, node] : orders) {
    const std::shared_ptr<const kplib::future::Order> snapshot = node->snapshot;
    if (snapshot && snapshot->status == kplib::future::OrderStatus::ALIVE) return true;
  }
  return false;
}

void ZvMarketMaker::SetMarketMakerConfig(const py::kwargs& settings) {
  kplib::extension::MarketMakerStrategy& s = *strategy_;
  const auto set = [&settings](const char* key, auto& member, const char* type_name) {
    if (!settings.contains(key)) return;
    member = Convert<std::remove_reference_t<decltype(member)>>(key, settings[key], type_name);
  };
  set("quote_spread", s.quote_spread, "int");
  set("quote_volume", s.quote_volume, "int");
  set("quote_spread_2", s.quote_spread_2, "int");
  set("quote_volume_2", s.quote_volume_2, "int");
  set("min_position_volume", s.min_position_volume, "int");
  set("bid_min_volume", s.bid_min_volume, "int");
  set("ask_min_volume", s.ask_min_volume, "int");
  set("use_quote_command", s.use_quote_command, "bool");
  set("spread_limit", s.spread_limit, "int");
  set("price_limit", s.price_limit, "int");
  if (settings.contains("time_range")) AddTimeRanges(s, settings["time_range"]);
  set("net_position_limit", s.net_position_limit, "int");
  set("close_profit_limit", s.close_profit_limit, "float");
  set("move_speed_limit", s.move_speed_limit, "float");
  set("pause_seconds_when_trade", s.pause_seconds_when_trade, "float");
  set("run_hedge", s.run_hedge, "bool");
  set("hedge_instrument_id", s.hedge_instrument_id, "str");
  set("hedge_order_max_price_adjust", s.hedge_order_max_price_adjust, "int");
}

}  // namespace DaRar2
