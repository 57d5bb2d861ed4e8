#include "extensions/market_maker.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/zv_base_account.h"
#include "bindings/api_caster.h"
#include "core/extension/market_maker_strategy.h"
#include "engine/api_impl.h"
#include "kplib/node_db.h"
#include "support/step_turn.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kTimeRangeError[] = "做市时间段格式错误.";

// The error of a setting that is refused, naming the setting and the value.
std::runtime_error SettingError(const char* key, const py::handle& value, const std::string& what) {
  const std::string shown = EscapedStr(py::repr(value));
  return std::runtime_error("做市参数 " + std::string(key) + " 的值 " + shown + " " + what +
                            " (本次调用中排在它之前的参数已生效).");
}

// pybind11's conversion, with an error that names the setting and the value.
template <class T>
T Convert(const char* key, const py::handle& value, const char* type_name) {
  try {
    return value.cast<T>();
  } catch (const py::cast_error&) {
    throw SettingError(key, value, std::string("无法转换为 ") + type_name);
  }
}

template <class T>
constexpr const char* TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, double>) return "float";
  if constexpr (std::is_same_v<T, std::string>) return "str";
  return "int";
}

// The settings in the order they are applied; time_range has its own reading.
// A number below 0 or NaN would switch off what a `non_negative` setting guards;
// a quote of more lots than one order may carry would be refused at every step.
using Strategy = kplib::extension::MarketMakerStrategy;
struct Setting {
  const char* key;
  std::variant<std::monostate, std::int32_t Strategy::*, double Strategy::*, bool Strategy::*,
               std::string Strategy::*>
      member;
  bool non_negative = false;
  bool one_order = false;
};
const Setting kSettings[] = {
    {"quote_spread", &Strategy::quote_spread, true},
    {"quote_volume", &Strategy::quote_volume, true, true},
    {"quote_spread_2", &Strategy::quote_spread_2},
    {"quote_volume_2", &Strategy::quote_volume_2, false, true},
    {"min_position_volume", &Strategy::min_position_volume},
    {"bid_min_volume", &Strategy::bid_min_volume},
    {"ask_min_volume", &Strategy::ask_min_volume},
    {"use_quote_command", &Strategy::use_quote_command},
    {"spread_limit", &Strategy::spread_limit},
    {"price_limit", &Strategy::price_limit},
    {"time_range", std::monostate{}},
    {"net_position_limit", &Strategy::net_position_limit},
    {"close_profit_limit", &Strategy::close_profit_limit, true},
    {"move_speed_limit", &Strategy::move_speed_limit},
    {"pause_seconds_when_trade", &Strategy::pause_seconds_when_trade, true},
    {"run_hedge", &Strategy::run_hedge},
    {"hedge_instrument_id", &Strategy::hedge_instrument_id},
    {"hedge_order_max_price_adjust", &Strategy::hedge_order_max_price_adjust},
};

// Refuses a number of a `non_negative` setting that is below 0 or NaN.
template <class T>
void CheckNonNegative(const Setting& setting, const py::handle& value, const T& converted) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    if (!setting.non_negative || converted >= 0) return;
    throw SettingError(setting.key, value, "无效, 应为不小于 0 的数");
  }
}

// Refuses the volume of a `one_order` setting over the quoted instrument's
// limit per limit order.
template <class T>
void CheckOneOrder(const Setting& setting, const py::handle& value, const T& converted, const Strategy& strategy) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    const std::shared_ptr<const kplib::md::Instrument> quoted = strategy.quote ? strategy.quote->latest : nullptr;
    if (!setting.one_order || !quoted || quoted->max_limit_order_volume <= 0) return;
    if (converted <= quoted->max_limit_order_volume) return;
    throw SettingError(setting.key, value,
                       "超过合约 " + quoted->symbol + " 每笔限价单的最大下单手数 " +
                           std::to_string(quoted->max_limit_order_volume));
  }
}

// The digits of an hhmmss text, read as strtol reads base 10. Bytes must be
// UTF-8, as every text argument must.
std::int32_t TimeOfDay(const py::handle& item) {
  RequireUtf8(item, "time_range");
  const std::string text = Convert<std::string>("time_range", item, "str");
  return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The items of a time range's element, as a tuple of it would hold them, but
// no more than three are taken: an element that yields without end
// (itertools.count()) is no pair, as any other of more than two items.
std::vector<py::object> PairItems(const py::handle& element) {
  const auto walk = py::reinterpret_steal<py::object>(PyObject_GetIter(element.ptr()));
  if (!walk) throw py::error_already_set();
  std::vector<py::object> items;
  while (items.size() < 3) {
    auto item = py::reinterpret_steal<py::object>(PyIter_Next(walk.ptr()));
    if (!item) {
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      break;
    }
    items.push_back(std::move(item));
  }
  return items;
}

void AddTimeRanges(kplib::extension::MarketMakerStrategy& strategy, const py::handle& value) {
  if (!py::isinstance<py::list>(value)) throw std::invalid_argument(kTimeRangeError);
  // The elements as the call found them: reading one may run code that adds more.
  const py::tuple elements(py::reinterpret_borrow<py::object>(value));
  for (const py::handle element : elements) {
    const std::vector<py::object> pair = PairItems(element);
    if (pair.size() != 2) throw std::invalid_argument(kTimeRangeError);
    const std::int32_t start = TimeOfDay(pair[0]);
    const std::int32_t end = TimeOfDay(pair[1]);
    strategy.time_ranges[start] = true;
    strategy.time_ranges[end] = false;
  }
}

// Refuses an instrument the broker refuses every order in (an expired
// contract only when `expired_refused`), as `what` and the broker's text,
// which names the instrument.
void RefuseUntradable(const char* what, const kplib::md::Instrument& instrument, bool expired_refused) {
  if (instrument.expired && !expired_refused) return;
  if (std::string refusal = Strategy::HedgeRefusal(instrument); !refusal.empty()) {
    throw std::invalid_argument(std::string(what) + " 不能交易: " + refusal);
  }
}

}  // namespace

ZvMarketMaker::ZvMarketMaker(py::object api, const std::string& symbol) {
  const std::shared_ptr<ZvPythonApi> engine = EngineArgument(api);
  // A closed engine has no core: GetQuote below refuses it.
  api_ = engine->api;
  if (engine->accounts.size() > 1) throw std::invalid_argument("做市模块暂不支持多账户模式");
  engine->accounts.begin()->second->RefuseIfSecurities(
      ", 不能用于做市模块 ZvMarketMaker, 其委托请用 _insert_stock_order 下单.");
  account_key_ = engine->accounts.begin()->first;
  auto strategy = kplib::extension::MarketMakerStrategy::Create(api_);
  strategy->quote = engine->GetQuote(symbol);
  // A contract that has expired is not refused: the maker pauses on it, naming its end.
  if (strategy->quote->latest) RefuseUntradable("做市合约 symbol", *strategy->quote->latest, false);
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
  OpenEngine(engine_);
  if (!strategy_->running) return "NOT_RUNNING";
  return strategy_->status_msg == kplib::extension::MarketMakerStrategy::kRunningMessage ? "RUNNING" : "PAUSE";
}

std::string ZvMarketMaker::GetStatusMsg() const {
  OpenEngine(engine_);
  return strategy_->status_msg;
}

void ZvMarketMaker::Stop(const std::string& reason) {
  const StepTurn::Hold turn(StepTurnOf(api_));
  OpenEngine(engine_);
  strategy_->Stop(reason);
  const auto start = std::chrono::steady_clock::now();
  while (HasAliveOrders()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(kStopWaitNs)) break;
    RunSignalHandlers();
    // Blocks until the core has news (or a signal check is due), so a
    // resting order that never fills costs no CPU; the lock stays held.
    api_->RunOnce(kSignalCheckMs);
    strategy_->RunOnce();
  }
}

bool ZvMarketMaker::HasAliveOrders() const {
  const kplib::NodeTable<kplib::future::Order>& orders = api_->GetNodeDb()->Table<kplib::future::Order>();
  for (const auto& [key, node] : orders) {
    const std::shared_ptr<const kplib::future::Order> snapshot = node->snapshot;
    if (snapshot && snapshot->status == kplib::future::OrderStatus::ALIVE) return true;
  }
  return false;
}

void ZvMarketMaker::CheckHedgeInstrument(const std::string& hedge_instrument_id) const {
  const std::shared_ptr<ZvPythonApi> engine = engine_.lock();
  const kplib::NodePtr<kplib::md::Instrument>& quote = strategy_->quote;
  if (!engine || !quote || !quote->latest) return;
  // Subscribed, so that the strategy sees the hedge instrument's quotes move.
  const kplib::NodePtr<kplib::md::Instrument> hedge =
      engine->GetQuote(kplib::extension::MarketMakerStrategy::HedgeSymbol(hedge_instrument_id, quote->latest->symbol));
  if (!hedge->latest) return;
  RefuseUntradable("做市对冲合约 hedge_instrument_id", *hedge->latest, true);
}

void ZvMarketMaker::SetMarketMakerConfig(const py::kwargs& settings) {
  OpenEngine(engine_);
  kplib::extension::MarketMakerStrategy& strategy = *strategy_;
  for (const Setting& setting : kSettings) {
    if (!settings.contains(setting.key)) continue;
    const py::handle value = settings[setting.key];
    std::visit(
        [&](auto member) {
          if constexpr (std::is_same_v<decltype(member), std::monostate>) {
            AddTimeRanges(strategy, value);
          } else {
            using T = std::remove_reference_t<decltype(strategy.*member)>;
            T converted = Convert<T>(setting.key, value, TypeName<T>());
            CheckNonNegative(setting, value, converted);
            CheckOneOrder(setting, value, converted, strategy);
            // The one text setting: a hedge must go to an instrument the broker trades.
            if constexpr (std::is_same_v<T, std::string>) CheckHedgeInstrument(converted);
            strategy.*member = std::move(converted);
          }
        },
        setting.member);
  }
}

}  // namespace DaRar2
