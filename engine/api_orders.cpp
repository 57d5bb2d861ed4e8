/*
 * Serves Python's futures order, account, record and trading-unit calls by choosing an account and
 * passing the work to it. Every operation except the account lookup takes the step turn itself;
 * the lookup leaves that to its caller. Core() is often called just for the exception it throws on
 * a closed engine. A new order is checked and built into a command here, then handed to the
 * account. Listing and deleting trading units take no account argument: they use first_account and
 * go straight to the core's stores.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "accounts/zv_base_account.h"
#include "accounts/zv_ctp.h"
#include "core/zv_api.h"
#include "engine/api_impl.h"
#include "engine/order_args.h"
#include "engine/argument_cast.h"
#include "kplib/commands.h"
#include "support/common.h"
#include "kplib/symbol.h"
#include "support/field_mapping.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

namespace future = kplib::future;

// Exchanges that take no market orders.
const std::set<std::string> kNoMarketOrders = {"CFFEX", "SHFE", "INE", "SSE", "SZSE"};

}  // namespace

// With exactly one account the argument is not looked at, so None or an unrelated object still
// selects it. With several, the object supplies its _account_key and that text finds the engine's
// own account; None and an unknown key both throw.
std::shared_ptr<ZvBaseAccount> ZvPythonApi::GetAccountPtrFromPythonObject(py::object account) {
  if (accounts.size() == 1) return accounts.begin()->second;
  if (accounts.empty()) return nullptr;
  if (account.is_none()) throw std::invalid_argument("多账户模式下, 需要指定账户实例 account");
  const std::string key = ArgumentAs<std::string>(account.attr("_account_key"), "account._account_key", "str");
  const auto it = accounts.find(key);
  if (it == accounts.end()) throw std::invalid_argument("无该账户实例, 请确认账户实例参数 account 是否正确");
  return it->second;
}

kplib::NodePtr<future::Order> ZvPythonApi::InsertOrder(const std::string& symbol, const std::string& direction,
                                                       const std::string& offset, std::int32_t volume,
                                                       py::object limit_price, py::object account,
                                                       std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  const std::shared_ptr<ZvBaseAccount> chosen = GetAccountPtrFromPythonObject(account);
  // The account is what is wrong then, whatever the futures arguments say.
  chosen->RefuseFuturesOrders();
  const kplib::NodePtr<kplib::md::Instrument> instrument = EnsureInsValid(symbol);
  const std::shared_ptr<const kplib::md::Instrument> snapshot = instrument->snapshot;
  // A known instrument may have no snapshot or no quote text yet; GetQuote then subscribes its
  // quote. This comes before the volume check, so an order refused for its volume can still leave
  // a subscription behind.
  if (!snapshot || snapshot->quote_text.empty()) GetQuote(symbol);
  if (volume <= 0) {
    throw std::invalid_argument("下单数量 " + std::to_string(volume) + " 错误, 请检查 volume 是否填写正确.");
  }

  auto command = std::make_shared<future::InsertOrder>();
  command->user_key = chosen->account_key;
  command->unit_id = chosen->GetCurrentUnitID(trading_unit);
  command->direction = CodeOrThrow(g_direction_mapping, direction, "下单方向", "direction");
  command->offset = CodeOrThrow(g_offset_mapping, offset, "开平方向", "offset");
  kplib::SymbolParts ids = InstrumentIds(instrument, symbol);
  // The ids are moved out here, so later code must read the exchange from the command, as the
  // market-order check below does.
  command->exchange_id = std::move(ids.exchange_id);
  command->instrument_id = std::move(ids.instrument_id);
  if (!limit_price.is_none()) {
    const double price = ArgumentAs<double>(limit_price, "limit_price", "数字或 None");
    // NaN is a valid Python float and passes the conversion above, so it needs a test of its own.
    if (std::isnan(price)) throw std::invalid_argument("合约价格非法, 请检查价格是否填写正确.");
    command->price_type = future::PriceType::LIMIT;
    command->time_condition = future::OrderTimeCondition::GFD;
    command->limit_price = price;
  } else {
    // No price means a market order. With exchange_id "SHFE" it is refused before the account sees
    // it; with an exchange outside the set it becomes ANY with IOC, where a priced order is LIMIT
    // with GFD.
    if (kNoMarketOrders.count(command->exchange_id) != 0) {
      throw std::invalid_argument(ShownText(symbol) + " 不支持市价单, 请使用 limit_price 参数指定价格.");
    }
    command->price_type = future::PriceType::ANY;
    command->time_condition = future::OrderTimeCondition::IOC;
  }
  command->volume_condition = future::OrderVolumeCondition::ANY;
  command->volume = volume;
  return chosen->InsertOrder(std::move(command), NoticePrinter());
}

void ZvPythonApi::CancelOrder(py::object order_or_order_id, py::object account) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  const std::shared_ptr<ZvBaseAccount> chosen = GetAccountPtrFromPythonObject(account);
  // Before the order argument, which takes a futures Order.
  chosen->RefuseFuturesCancels();
  // An order object or an id text is reduced to the id here, which is all the account is given; no
  // trading unit is involved.
  const std::string order_id = OrderIdArgument(std::move(order_or_order_id), "Order");
  chosen->CancelOrder(order_id, NoticePrinter());
}

kplib::NodePtr<future::Account> ZvPythonApi::GetAccount(py::object account, std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  return GetAccountPtrFromPythonObject(account)->GetAccount(trading_unit);
}

kplib::NodePtr<future::Position> ZvPythonApi::GetPosition(const std::string& symbol, py::object account,
                                                          std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  return GetAccountPtrFromPythonObject(account)->GetPosition(symbol, trading_unit);
}

const kplib::NodeTable<future::Position>& ZvPythonApi::GetPositions(py::object account, std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  return GetAccountPtrFromPythonObject(account)->GetPositions(trading_unit);
}

// The id alone finds the order: trading_unit is accepted and dropped, here and in GetTrade, while
// GetOrders and GetTrades pass it on.
kplib::NodePtr<future::Order> ZvPythonApi::GetOrder(const std::string& order_id, py::object account,
                                                    std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  (void)trading_unit;
  Core();
  return GetAccountPtrFromPythonObject(account)->GetOrder(order_id);
}

const kplib::NodeTable<future::Order>& ZvPythonApi::GetOrders(py::object account, std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  return GetAccountPtrFromPythonObject(account)->GetOrders(trading_unit);
}

kplib::NodePtr<future::Trade> ZvPythonApi::GetTrade(const std::string& trade_id, py::object account,
                                                    std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  (void)trading_unit;
  Core();
  return GetAccountPtrFromPythonObject(account)->GetTrade(trade_id);
}

const kplib::NodeTable<future::Trade>& ZvPythonApi::GetTrades(py::object account, std::int32_t trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  Core();
  return GetAccountPtrFromPythonObject(account)->GetTrades(trading_unit);
}

// Units are collected from the first account's position records, so a unit without one is not
// listed; the position's volume is not tested. Records with units 3, 1, 3 give 3, 1: the first
// appearance sets the place and nothing is sorted.
std::vector<std::int32_t> ZvPythonApi::GetTradingUnits() {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::NodeDb> store = Core()->GetNodeDb();
  const std::string key = first_account->account_key;
  const auto view = store->CreateView<future::Position>(
      [key](std::shared_ptr<const future::Position> position) { return position->user_key == key; });
  std::vector<std::int32_t> units;
  for (const auto& entry : view->GetRecords()) {
    // A position written between steps has no snapshot yet.
    std::shared_ptr<const future::Position> position = entry.second->snapshot;
    if (!position) position = entry.second->latest;
    // A node with neither slot filled names no unit and is passed over.
    if (!position) continue;
    if (std::find(units.begin(), units.end(), position->unit_id) == units.end()) units.push_back(position->unit_id);
  }
  return units;
}

void ZvPythonApi::DeleteTradingUnits(py::object trading_unit) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi>& core = Core();
  const std::string key = first_account->account_key;
  // The type test comes first so that a number never reaches the text conversion. Text other than
  // "ALL" is not refused here; it falls through to the integer conversion below.
  if (py::isinstance<py::str>(trading_unit) &&
      ArgumentAs<std::string>(trading_unit, "trading_unit", "0 - 99 的整数或 \"ALL\"") == "ALL") {
    // "ALL" travels as unit 0, so the number 0, which the range check lets through, makes the same
    // call.
    core->GetTradeUnitDb()->DeleteTradingUnits(key, 0);
    return;
  }
  const int unit = ArgumentAs<int>(trading_unit, "trading_unit", "0 - 99 的整数或 \"ALL\"");
  if (unit < 0 || unit > 99) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  core->GetTradeUnitDb()->DeleteTradingUnits(key, unit);
}

std::vector<double> ZvPythonApi::GetMarginRates(const std::string& symbol, py::object account) {
  const StepTurn::Hold turn = TakeTurn();
  EnsureInsValid(symbol);
  const std::shared_ptr<ZvBaseAccount> chosen = GetAccountPtrFromPythonObject(account);
  // This test is what permits the static_cast below, which checks nothing at run time; another
  // account kind must not get past it.
  if (chosen->kind != kZvCtpKind) throw std::invalid_argument("保证金率查询暂时仅支持直连 CTP 柜台使用.");
  return static_cast<ZvCtp&>(*chosen).GetMarginRate(Core(), symbol, NoticePrinter());
}

}  // namespace DaRar2
