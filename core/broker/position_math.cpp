#include "core/broker/position_math.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kplib::core {
namespace {

double Sign(const future::SubPosition& block) { return block.direction == future::Direction::BUY ? 1.0 : -1.0; }

void SetPrices(future::SubPosition& block, double multiple) {
  const double units = Lots(block) * multiple;
  if (units == 0) {
    block.open_cost = block.position_cost = 0;
    block.open_price = block.position_price = 0;
    return;
  }
  block.open_price = block.open_cost / units;
  block.position_price = block.position_cost / units;
}

}  // namespace

std::int32_t Lots(const future::SubPosition& block) { return block.volume_his + block.volume_today; }

void OpenLots(future::SubPosition& block, std::int32_t lots, double price, double multiple) {
  assert(lots > 0);
  block.volume_today += lots;
  block.open_cost += price * lots * multiple;
  block.position_cost += price * lots * multiple;
  SetPrices(block, multiple);
}

double CloseLots(future::SubPosition& block, std::int32_t his, std::int32_t today, double price, double multiple) {
  assert(his >= 0 && today >= 0 && his <= block.volume_his && today <= block.volume_today);
  const std::int32_t held = Lots(block);
  const std::int32_t lots = his + today;
  if (lots == 0) return 0;
  const double share = static_cast<double>(lots) / held;
  const double position_cost_out = block.position_cost * share;
  const double profit = Sign(block) * (price * lots * multiple - position_cost_out);
  block.open_cost -= block.open_cost * share;
  block.position_cost -= position_cost_out;
  block.volume_his -= his;
  block.volume_today -= today;
  block.volume_yd = std::min(block.volume_yd, block.volume_his);
  block.close_profit += profit;
  SetPrices(block, multiple);
  return profit;
}

void Revalue(future::SubPosition& block, double mark, double multiple, double margin_per_lot) {
  const std::int32_t held = Lots(block);
  block.margin = held * margin_per_lot;
  if (std::isnan(mark) || held == 0) {
    block.float_profit = block.position_profit = 0;
    return;
  }
  const double value = mark * held * multiple;
  block.float_profit = Sign(block) * (value - block.open_cost);
  block.position_profit = Sign(block) * (value - block.position_cost);
}

void ValueOption(future::SubPosition& block, double mark, double multiple) {
  block.market_value = std::isnan(mark) ? 0.0 : Lots(block) * mark * multiple;
  // An option's gain is in its market value against the premium paid.
  block.position_profit = 0;
}

void RollBlock(future::SubPosition& block, double settle, double multiple) {
  block.volume_his += block.volume_today;
  block.volume_today = 0;
  block.volume_yd = block.volume_his;
  block.volume_frozen_his += block.volume_frozen_today;
  block.volume_frozen_today = 0;
  block.close_profit = 0;
  if (!std::isnan(settle)) block.position_cost = settle * block.volume_his * multiple;
  SetPrices(block, multiple);
}

}  // namespace kplib::core
