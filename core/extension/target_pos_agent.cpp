#include "core/extension/target_pos_agent.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/broker/broker_books.h"
#include "kplib/symbol.h"

namespace kplib::extension {
namespace {

using future::Direction;
using future::Offset;

constexpr double kPriceEpsilon = 1e-9;

std::vector<std::string> ParseOffsetPriority(const std::string& text) {
  static const std::pair<const char*, char> kLegs[] = {{"今", 'T'}, {"昨", 'Y'}, {"开", 'O'}};
  const std::string bad = "目标持仓 offset_priority \"" + text +
                          "\" 错误, 请使用由 今, 昨, 开 和 \",\" 组成的文本, 如 \"今昨,开\".";
  std::vector<std::string> groups(1);
  std::string seen;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ',') {
      if (!groups.back().empty()) groups.emplace_back();
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& [utf8, code] : kLegs) {
      const std::string leg(utf8);
      if (text.compare(i, leg.size(), leg) != 0) continue;
      if (seen.find(code) != std::string::npos) throw std::invalid_argument(bad);
      seen += code;
      groups.back() += code;
      i += leg.size();
      matched = true;
      break;
    }
    if (!matched) throw std::invalid_argument(bad);
  }
  if (groups.back().empty()) groups.pop_back();
  if (groups.empty()) throw std::invalid_argument(bad);
  return groups;
}

}  // namespace

std::shared_ptr<TargetPosAgent> TargetPosAgent::Create(std::shared_ptr<ZvApi> api, std::string account_key,
                                                       std::string symbol, std::int32_t unit_id,
                                                       std::string price_mode, std::string offset_priority,
                                                       PriceFunction price_function) {
  if (!api) throw std::invalid_argument("目标持仓需要核心 API 对象");
  if (!price_function && price_mode != "ACTIVE" && price_mode != "PASSIVE") {
    throw std::invalid_argument("目标持仓价格模式 price \"" + price_mode +
                                "\" 错误, 请使用 \"ACTIVE\", \"PASSIVE\" 或一个返回价格的函数.");
  }
  std::vector<std::string> groups = ParseOffsetPriority(offset_priority);
  return std::make_shared<TargetPosAgent>(std::move(api), std::move(account_key), std::move(symbol), unit_id,
                                          std::move(price_mode), std::move(groups), std::move(price_function));
}

TargetPosAgent::TargetPosAgent(std::shared_ptr<ZvApi> api, std::string account_key, std::string symbol,
                               std::int32_t unit_id, std::string price_mode, std::vector<std::string> groups,
                               PriceFunction price_function)
    : desk_(std::move(api), std::move(account_key)),
      symbol_(std::move(symbol)),
      unit_id_(unit_id),
      price_mode_(std::move(price_mode)),
      groups_(std::move(groups)),
      price_function_(std::move(price_function)) {}

void TargetPosAgent::SetTargetVolume(std::int32_t volume) {
  resting_ = false;
  // Scripts set their target on every bar: the same one again is no new chase,
  // except once the contract has gone, when each one must hear so.
  if (target_serial_ > 0 && volume == target_ && !ended_) return;
  target_ = volume;
  ++target_serial_;
}

int TargetPosAgent::RunOnce() {
  if (const auto quote = desk_.Quote(symbol_); quote && quote->expired) return RunExpired(*quote);
  seen_trading_ = true;
  if (!working_.empty()) {
    std::string refusal;
    std::erase_if(working_, [&](const WorkingOrder& order) {
      if (std::string text = OrderDesk::Refusal(order); !text.empty()) {
        if (refusal.empty()) refusal = std::move(text);
        return true;
      }
      return !desk_.Alive(order);
    });
    // What is left of a refused leg is taken back at the next step, as the agent then rests.
    if (!refusal.empty()) return Fail("目标持仓下单失败: " + refusal);
    if (!working_.empty()) return Chase();
  }
  if (resting_) return 0;

  const std::optional<Leg> leg = Plan();
  if (!leg) return 0;
  // The leg is planned for this target; a price function may set another.
  const std::int64_t serial = target_serial_;
  const double price = PriceFor(leg->direction);
  if (!std::isfinite(price)) {
    if (price_function_) return Fail("目标持仓价格函数返回的价格无效: " + std::to_string(price));
    // No price to wait for: a continuous quote without a main contract shows
    // none, and the broker refuses such an instrument whatever the price.
    if (const auto quote = desk_.Quote(symbol_)) {
      if (std::string refusal = core::UntradableReason(*quote); !refusal.empty()) {
        return Fail("目标持仓下单失败: " + refusal);
      }
    }
    return 0;
  }
  leg_ = *leg;
  leg_->price = price;
  working_serial_ = serial;
  SendLeg();
  return 0;
}

void TargetPosAgent::SendLeg() {
  if (!leg_) return;
  // A close goes no further than the lots still free: others may have taken
  // some since the leg was planned.
  if (leg_->offset != Offset::OPEN) {
    ClosableLots lots = ClosableFor(desk_.Position(unit_id_, symbol_).get(), leg_->direction);
    for (const WorkingOrder& order : working_) TakeHanded(order, symbol_, leg_->direction, lots);
    const std::int64_t free = ClosableWith(SplitSymbol(symbol_).exchange_id, leg_->offset, lots);
    leg_->volume = std::min(leg_->volume, std::max<std::int64_t>(free, 0));
  }
  const std::int64_t most = desk_.MaxOrderVolume(symbol_);
  while (leg_->volume > 0 && working_.size() < kMaxOrdersInFlight) {
    const auto volume = static_cast<std::int32_t>(std::min(leg_->volume, most));
    working_.push_back(desk_.Place(symbol_, unit_id_, leg_->direction, leg_->offset, volume, leg_->price));
    leg_->volume -= volume;
  }
}

int TargetPosAgent::Chase() {
  // A price that moved, or a target that changed, takes the leg back. Its
  // orders share one direction and price: one the core knows tells for all.
  bool stale = working_serial_ != target_serial_ || resting_;
  const auto known = std::find_if(working_.begin(), working_.end(), [this](const WorkingOrder& order) {
    return !order.cancel_sent && desk_.Record(order) != nullptr;
  });
  if (!stale && known != working_.end()) {
    const double price = PriceFor(known->command->direction);
    if (!std::isfinite(price) && price_function_) {
      for (WorkingOrder& order : working_) desk_.Cancel(order);
      return Fail("目标持仓价格函数返回的价格无效: " + std::to_string(price));
    }
    stale = std::isfinite(price) && std::fabs(price - known->command->limit_price) > kPriceEpsilon;
  }
  if (stale) {
    for (WorkingOrder& order : working_) desk_.Cancel(order);
    leg_.reset();
  } else if (known != working_.end()) {
    // Its price still holds: the next orders of the leg take the room of those that ended.
    SendLeg();
  }
  return 0;
}

std::optional<TargetPosAgent::Leg> TargetPosAgent::Plan() const {
  const std::shared_ptr<const future::Position> position = desk_.Position(unit_id_, symbol_);
  const std::int64_t delta = target_ - NetLots(position.get());
  if (delta == 0) return std::nullopt;
  const Direction direction = delta > 0 ? Direction::BUY : Direction::SELL;
  const std::int64_t wanted = delta > 0 ? delta : -delta;
  const ClosableLots lots = ClosableFor(position.get(), direction);
  const bool today_apart = core::SplitsToday(SplitSymbol(symbol_).exchange_id);
  for (const std::string& group : groups_) {
    std::int64_t held_by_others = 0;
    for (const char code : group) {
      if (code == 'O') return Leg{direction, Offset::OPEN, wanted, NAN};
      const bool today = code == 'T';
      const std::int64_t free = today ? lots.today : lots.his;
      if (free > 0) {
        const Offset offset = today && today_apart ? Offset::CLOSETODAY : Offset::CLOSE;
        return Leg{direction, offset, std::min(wanted, free), NAN};
      }
      held_by_others += today ? lots.frozen_today : lots.frozen_his;
    }
    // A later group waits until this one's lots are free or gone.
    if (held_by_others > 0) return std::nullopt;
  }
  return std::nullopt;
}

double TargetPosAgent::PriceFor(Direction direction) const {
  if (price_function_) return price_function_(direction);
  const std::shared_ptr<const md::Instrument> quote = desk_.Quote(symbol_);
  if (!quote) return NAN;
  const bool take = (price_mode_ == "ACTIVE") == (direction == Direction::BUY);
  return take ? quote->ask_price1 : quote->bid_price1;
}

int TargetPosAgent::RunExpired(const md::Instrument& quote) {
  if (!ended_) {
    ended_ = true;
    // The targets set while it traded were its work, which the settlement
    // ends; an agent that never saw it trade had none.
    ended_serial_ = seen_trading_ ? target_serial_ : 0;
    // The broker cancels what still works at the settlement.
    working_.clear();
    leg_.reset();
  }
  // The settlement closes whatever is held: a target of 0 is met.
  if (resting_ || target_serial_ <= ended_serial_ || target_ == 0) return 0;
  return Fail("目标持仓下单失败: " + core::UntradableReason(quote));
}

int TargetPosAgent::Fail(std::string message) {
  message_ = std::move(message);
  leg_.reset();
  resting_ = true;
  return -1;
}

}  // namespace kplib::extension
