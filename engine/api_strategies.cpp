// The hooks through which the target-position agents and the market-maker
// strategies join the engine's step.

#include <memory>
#include <string>
#include <utility>

#include "accounts/zv_base_account.h"
#include "core/extension/market_maker_strategy.h"
#include "core/extension/target_pos_agent.h"
#include "engine/api_impl.h"
#include "engine/price_function.h"

namespace py = pybind11;

namespace DaRar2 {

std::shared_ptr<kplib::extension::TargetPosAgent> ZvPythonApi::AddTargetPosAgent(const std::string& symbol,
                                                                                   const std::string& price_mode,
                                                                                   const std::string& offset_priority,
                                                                                   std::int32_t trading_unit,
                                                                                   py::object account,
                                                                                   py::object price) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi> core = Core();
  const std::shared_ptr<ZvBaseAccount> chosen = GetAccountPtrFromPythonObject(account);
  chosen->RefuseIfSecurities(", 不能用于目标持仓 TargetPosTask, 其委托请用 _insert_stock_order 下单.");
  // The unit is refused as the account's own calls refuse it, so no agent
  // trades positions that the account cannot show. The key keeps the unit as given.
  chosen->GetCurrentUnitID(trading_unit);
  const std::string key = chosen->account_key + "-" + symbol + "-" + std::to_string(trading_unit);
  if (const auto it = target_pos_agents.find(key); it != target_pos_agents.end()) return it->second;

  // The agent prices its orders from the live quote, so the symbol is
  // subscribed, not only checked.
  GetQuote(symbol);
  std::shared_ptr<kplib::extension::TargetPosAgent> agent =
      kplib::extension::TargetPosAgent::Create(core, chosen->account_key, symbol, trading_unit, price_mode,
                                               offset_priority, MakePriceFunction(std::move(price)));
  target_pos_agents.emplace(key, agent);
  return agent;
}

void ZvPythonApi::AddMarketMakerStrategy(std::shared_ptr<kplib::extension::MarketMakerStrategy> strategy) {
  const StepTurn::Hold turn = TakeTurn();
  for (const auto& held : strategies) {
    if (held == strategy) return;
  }
  strategies.push_back(std::move(strategy));
}

}  // namespace DaRar2
