/*
 * Subscribes instruments, option chains and quotes through the core and hands out the nodes its
 * store then holds. GetQuoteList goes through GetQuote, GetQuote through EnsureInsValid, and that
 * one sends a request only when the store has no node for the symbol. Each engine method takes the
 * turn before it touches shared state, and the nested calls take it again under the same holder.
 * What was asked for earlier is remembered in `subscribed->quote_symbols` and `quote_views`.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/zv_api.h"
#include "engine/api_impl.h"
#include "engine/order_args.h"
#include "kplib/commands.h"
#include "support/common.h"
#include "support/jotlog.h"
#include "support/log.h"

namespace py = pybind11;

namespace DaRar2 {

namespace {

using kplib::md::Instrument;

constexpr std::int64_t kCommandStepMs = 60000;
constexpr std::int32_t kQuoteLimitSeconds = 60;

// True when the node's last completed step holds the instrument's quote.
bool QuoteArrived(const kplib::NodePtr<Instrument>& node) {
  if (!node) return false;
  // One copy of the pointer serves both tests below, so they look at the same record.
  const std::shared_ptr<const Instrument> snapshot = node->snapshot;
  return snapshot && !snapshot->quote_text.empty();
}

}  // namespace

kplib::NodePtr<Instrument> ZvPythonApi::EnsureInsValid(const std::string& symbol) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::NodeDb> store = Core()->GetNodeDb();
  kplib::NodePtr<Instrument> node = store->Find<Instrument>(symbol);
  if (node) return node;
  // An empty string means the request succeeded; any text is the reason and becomes the
  // exception's message.
  if (const std::string refusal = SubscribleInstrumens(symbol, "", "", {}, py::none(), py::none());
      !refusal.empty()) {
    throw std::invalid_argument(refusal);
  }
  // A request without an error does not prove that the symbol exists, so the store is asked again
  // before a node is promised to the caller.
  node = store->Find<Instrument>(symbol);
  if (!node) throw std::invalid_argument(UnknownSymbol(symbol));
  return node;
}

kplib::NodePtr<Instrument> ZvPythonApi::GetQuote(const std::string& symbol) {
  const StepTurn::Hold turn = TakeTurn();
  kplib::NodePtr<Instrument> node = EnsureInsValid(symbol);
  // A view exists only after an earlier call has sent the subscription, so a repeated call returns
  // here with no request and no wait.
  if (quote_views.count(symbol) != 0) return node;

  auto command = std::make_shared<kplib::md::SubscribeQuote>();
  command->request_id = NextRequestId();
  // The command carries the whole accumulated set, not just the new symbol: with A subscribed,
  // asking for B sends {A, B}.
  subscribed->quote_symbols.insert(symbol);
  command->symbols = subscribed->quote_symbols;
  const std::shared_ptr<kplib::ZvApi> core = Core();
  ZvSyncRequest(core, command, kCommandStepMs);

  const std::shared_ptr<kplib::NodeDb> store = core->GetNodeDb();
  // The instrument table is keyed by symbol, so the view selects that key and
  // the other quotes' ticks never reach it.
  quote_views.insert_or_assign(
      symbol, store->CreateKeyView<Instrument>(
                  symbol, [symbol](const std::shared_ptr<const Instrument>& record) { return record->symbol == symbol; }));
  RunUntilReady(
      core, [&store, &symbol] { return QuoteArrived(store->Find<Instrument>(symbol)); }, kQuoteLimitSeconds);
  return node;
}

std::vector<kplib::NodePtr<Instrument>> ZvPythonApi::GetQuoteList(const std::vector<std::string>& symbols) {
  const StepTurn::Hold turn = TakeTurn();
  Core();  // also for an empty list
  std::vector<kplib::NodePtr<Instrument>> nodes;
  nodes.reserve(symbols.size());
  for (const std::string& symbol : symbols) nodes.push_back(GetQuote(symbol));
  return nodes;
}

std::string ZvPythonApi::SubscribleInstrumens(const std::string& symbol, const std::string& product_id,
                                              const std::string& exchange_id,
                                              const std::vector<kplib::md::ProductClass>& ins_classes,
                                              py::object expired, py::object has_night) {
  const StepTurn::Hold turn = TakeTurn();
  auto command = std::make_shared<kplib::md::SubscribeObjectInfo>();
  command->request_id = NextRequestId();
  // Empty filters are left unset in the command instead of being sent as empty lists.
  if (!ins_classes.empty()) command->ins_classes = ins_classes;
  if (!symbol.empty()) command->symbols = {symbol};
  if (!exchange_id.empty()) command->exchange_ids = {exchange_id};
  if (!product_id.empty()) command->product_ids = {product_id};
  // None and True both ask for every instrument, expired or not.
  command->expired = (expired.is_none() || expired.cast<bool>()) ? 2 : 1;
  // Three states in one number: None gives 2, True gives 0 and False gives 1.
  command->has_night = has_night.is_none() ? 2 : (has_night.cast<bool>() ? 0 : 1);
  command->timestamp = backtest_mode ? Core()->Now() : -1;
  ZvSyncRequest(Core(), command, kCommandStepMs);
  if (command->error_code == 0) return {};
  logger.With("level", "error").With("msg", "合约信息订阅失败, " + command->error_msg).Emit(jotlog::kLevelError);
  // The result must not be empty on this path, because callers read an empty string as success; an
  // error without a text is therefore reported as an unknown symbol.
  return command->error_msg.empty() ? UnknownSymbol(symbol) : command->error_msg;
}

bool ZvPythonApi::SubscribleOptions(const std::string& underlying_symbol) {
  const StepTurn::Hold turn = TakeTurn();
  auto command = std::make_shared<kplib::md::SubscribeOptionsByUnderlyingSymbol>();
  command->request_id = NextRequestId();
  command->underlying_symbols = {underlying_symbol};
  command->timestamp = backtest_mode ? Core()->Now() : -1;
  ZvSyncRequest(Core(), command, kCommandStepMs);
  if (command->error_code == 0) return true;
  logger.With("level", "error").With("msg", "合约信息订阅失败, " + command->error_msg).Emit(jotlog::kLevelError);
  return false;
}

}  // namespace DaRar2
