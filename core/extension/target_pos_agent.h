#pragma once

// The target-position agent: drives the net position of one account, trading
// unit and symbol to a target, placing and chasing limit orders through the
// core. Its owner steps it once per core step (RunOnce), on that thread.
//
// How it trades, at each step:
// - The orders of its own that are still working are followed first: a
//   refused insertion is a failure; alive orders whose price is no longer the
//   one the price rule gives now, or that were placed for an earlier target,
//   are cancelled. While any of its orders works, it places nothing but more
//   of the same leg, so it never has more than one leg working.
// - With none working, it plans from the position as it stands: the lots to
//   buy (target above the net position) or sell, taken by the offset priority
//   in order. "今" closes today's lots of the opposite side (CLOSETODAY on SHFE
//   and INE, CLOSE elsewhere), "昨" its history lots (CLOSE), "开" opens what
//   is left. "," ends a group: a later group starts only once the groups
//   before it have nothing more to close, lots held by other working close
//   orders included; within one group those lots are passed over. It places
//   the first leg of the plan as orders within the instrument's volume limit
//   per order (OrderDesk::MaxOrderVolume), at most kMaxOrdersInFlight of
//   them working at once: while the leg's price still holds, more go at it
//   as they end (a close no more than is still free), and once none works
//   the rest is planned anew.
// - Prices: "ACTIVE" buys at the ask and sells at the bid, "PASSIVE" buys at
//   the bid and sells at the ask; a price function, when given, replaces
//   both and is called only from RunOnce. No price (a one-sided book) places
//   nothing this step.
// - A failure (a refused order, a price function's value that is no finite
//   price) makes that step return -1 with message() telling it; the agent
//   then rests until the next target. An exception of the price function
//   leaves RunOnce as it is, and the step is tried again next time.
// - Once its contract has expired, its work ends: the broker cancels its
//   working order and closes the position at that day's settlement, and the
//   agent sends nothing into the contract. A non-zero target set after the
//   agent saw it expired (or any, when it never saw it trade), the same as
//   the last one or not, fails with the broker's refusal text; a target of 0
//   is met by the settlement.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/extension/order_desk.h"
#include "core/zv_api.h"
#include "kplib/future_records.h"
#include "kplib/md_records.h"

namespace kplib::extension {

class TargetPosAgent {
 public:
  using PriceFunction = std::function<double(future::Direction)>;

  // Throws std::invalid_argument for a price mode other than "ACTIVE" and
  // "PASSIVE" without a price function, and for an offset priority that is
  // not made of "今", "昨", "开" (each at most once, at least one) and ",".
  static std::shared_ptr<TargetPosAgent> Create(std::shared_ptr<ZvApi> api, std::string account_key,
                                                std::string symbol, std::int32_t unit_id, std::string price_mode,
                                                std::string offset_priority, PriceFunction price_function);

  // A new target replaces the old one at once: an order working for the old
  // one is cancelled at the next step. The same target as the last one set
  // is no new target: an order working for it keeps working, except after
  // the agent saw its contract expired, where each target set is new. Either
  // ends a rest after a failure, so the agent tries again.
  void SetTargetVolume(std::int32_t volume);

  // One step, as the header says: 0, or -1 on a failure.
  int RunOnce();

  // The text of the last failure; empty before any.
  const std::string& message() const { return message_; }

  std::int32_t target_volume() const { return target_; }

  // Use Create.
  TargetPosAgent(std::shared_ptr<ZvApi> api, std::string account_key, std::string symbol, std::int32_t unit_id,
                 std::string price_mode, std::vector<std::string> groups, PriceFunction price_function);

 private:
  struct Leg {
    future::Direction direction;
    future::Offset offset;
    std::int64_t volume;  // once placing: the lots not yet handed over
    double price;
  };

  // The next leg toward the target, or none (reached, or waiting for
  // other orders' lots).
  std::optional<Leg> Plan() const;
  // The price the rule gives now for `direction`; NaN without one.
  double PriceFor(future::Direction direction) const;
  // Follows the working leg: takes it back when stale, as the header says,
  // else sends more of it.
  int Chase();
  // Hands over orders of leg_ while fewer than kMaxOrdersInFlight work.
  void SendLeg();
  // The step once the contract has expired, as the header says.
  int RunExpired(const md::Instrument& quote);
  int Fail(std::string message);

  OrderDesk desk_;
  std::string symbol_;
  std::int32_t unit_id_;
  std::string price_mode_;
  std::vector<std::string> groups_;  // legs in order: 'T' for 今, 'Y' for 昨, 'O' for 开
  PriceFunction price_function_;
  std::int32_t target_ = 0;
  std::int64_t target_serial_ = 0;  // counts the targets set
  bool resting_ = true;             // until the first target, and after a failure
  std::vector<WorkingOrder> working_;  // the orders of the leg placed last, until each ends
  std::optional<Leg> leg_;             // the leg being placed, while not taken back
  std::int64_t working_serial_ = 0;    // the target they were placed for
  std::string message_;
  bool seen_trading_ = false;     // a step saw the contract not yet expired
  bool ended_ = false;            // a step saw it expired
  std::int64_t ended_serial_ = 0;  // the targets set before then
};

}  // namespace kplib::extension
