// The securities order entry and reads of the engine.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "accounts/zv_base_account.h"
#include "engine/api_impl.h"
#include "engine/argument_cast.h"
#include "engine/order_args.h"
#include "kplib/commands.h"

namespace py = pybind11;

namespace DaRar2 {

namespace security = kplib::security;

// Returns a reference to the map's own pointer. Without an account of the securities kind it falls
// back to the first in key order, so `accounts` must not be empty.
const std::shared_ptr<ZvBaseAccount>& ZvPythonApi::SecuritiesAccount() const {
  Core();
  // Beside futures accounts the securities account need not come first in
  // key order; the securities calls still belong to it.
  for (const auto& entry : accounts) {
    if (entry.second->kind == kZvJxStockKind) return entry.second;
  }
  return accounts.begin()->second;
}

kplib::NodePtr<security::Order> ZvPythonApi::InsertStockOrder(const std::string& symbol,
                                                              const std::string& direction, std::int32_t volume,
                                                              py::object limit_price) {
  const StepTurn::Hold turn = TakeTurn();
  // Copied, not bound by reference: the calls below may run further steps, and the copy keeps this
  // account alive through them.
  const std::shared_ptr<ZvBaseAccount> account = SecuritiesAccount();
  // Zero and negative volumes are refused before anything is subscribed or sent.
  if (volume <= 0) {
    throw std::invalid_argument("下单股数 " + std::to_string(volume) + " 错误, 请检查 volume 是否填写正确.");
  }
  const kplib::NodePtr<kplib::md::Instrument> instrument = EnsureInsValid(symbol);
  const std::shared_ptr<const kplib::md::Instrument> snapshot = instrument->snapshot;
  // A known instrument may still have no quote. GetQuote subscribes it and waits, so the order
  // normally goes out with a quote present; with one already there, this costs nothing.
  if (!snapshot || snapshot->quote_text.empty()) GetQuote(symbol);

  auto command = std::make_shared<security::InsertOrder>();
  command->user_key = account->account_key;
  // The exchange and instrument ids are taken from the node, then moved into the command, so `ids`
  // must not be read afterwards.
  kplib::SymbolParts ids = InstrumentIds(instrument, symbol);
  command->exchange_id = std::move(ids.exchange_id);
  command->instrument_id = std::move(ids.instrument_id);
  // Only "BUY" buys and only "SELL" sells: a mistyped direction must not sell.
  command->direction = CodeOrThrow(kSecurityDirectionTexts, direction, "下单方向", "direction");
  if (limit_price.is_none()) {
    // None asks for an order at any price, and `limit_price` keeps its default in the command.
    command->price_type = security::PriceType::ANY;
  } else {
    const double price = ArgumentAs<double>(limit_price, "limit_price", "数字或 None");
    // NaN would slip through ordinary range comparisons, each of which is false for it, so it is
    // tested by name.
    if (std::isnan(price)) throw std::invalid_argument("委托价格非法, 请检查价格是否填写正确.");
    command->price_type = security::PriceType::LIMIT;
    command->limit_price = price;
  }
  command->volume = volume;
  return account->InsertStockOrder(std::move(command), NoticePrinter());
}

// Takes either an order object or its id; OrderIdArgument reduces both to the id before the
// account sees it.
void ZvPythonApi::CancelStockOrder(py::object order_or_order_id) {
  const StepTurn::Hold turn = TakeTurn();
  // Called for its effect alone and ahead of the argument, so a failure of the core is reported
  // before a bad order id is.
  Core();
  const std::string order_id = OrderIdArgument(std::move(order_or_order_id), "SecuritiesOrder");
  SecuritiesAccount()->CancelStockOrder(order_id, NoticePrinter());
}

kplib::NodePtr<security::Account> ZvPythonApi::GetStockAccount() {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockAccount();
}

// Like the other reads here, it holds the turn for the lookup only; the node it returns is read by
// the caller after the turn has ended.
kplib::NodePtr<security::Position> ZvPythonApi::GetStockPosition(const std::string& symbol) {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockPosition(symbol);
}

// The table comes back by reference, not as a copy, so it must not be used beyond the life of the
// account that owns it.
const kplib::NodeTable<security::Position>& ZvPythonApi::GetStockPositions() {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockPositions();
}

kplib::NodePtr<security::Order> ZvPythonApi::GetStockOrder(const std::string& order_id) {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockOrder(order_id);
}

const kplib::NodeTable<security::Order>& ZvPythonApi::GetStockOrders() {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockOrders();
}

kplib::NodePtr<security::Trade> ZvPythonApi::GetStockTrade(const std::string& trade_id) {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockTrade(trade_id);
}

// The same lifetime rule holds here as for the positions and the orders: a reference, with the
// turn released on return.
const kplib::NodeTable<security::Trade>& ZvPythonApi::GetStockTrades() {
  const StepTurn::Hold turn = TakeTurn();
  return SecuritiesAccount()->GetStockTrades();
}

}  // namespace DaRar2
