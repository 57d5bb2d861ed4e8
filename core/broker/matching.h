#pragma once

// When and how much of a futures or securities order trades against the book's best
// opposite level. Liquidity is level 1 only: the volume shown there, less what
// earlier orders took from the same quote.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kplib/future_records.h"
#include "kplib/md_records.h"
#include "kplib/security_records.h"

namespace kplib::core {

// The best level on one side of a book; a NaN price means no level.
struct BookLevel {
  double price = NAN;
  std::int64_t volume = 0;
};

struct Fill {
  std::int32_t volume = 0;  // 0: nothing trades now
  double price = NAN;
  // The opposite best reached the order's limit (always, for a market order),
  // whether or not volume was left there: at the next quote it meets, the
  // order's limit counts as through the market.
  bool reached = false;
};

// The opposite best level for an order of `direction`: the ask for a buy, the
// bid for a sell.
BookLevel OppositeLevel(const md::Instrument& quote, future::Direction direction);

// What `order` trades now against `opposite`. With `through` (an arriving
// order, or one whose limit the opposite best reached at the last quote it
// met) it trades at the opposite best, its limit or better, so a remainder
// never trades at a price no quote showed; a resting order that the market
// reaches only now trades at its own limit, as the book's standing order
// would. An ANY price order always takes the opposite price. Volume condition
// ALL trades only the whole remaining volume; MIN carries no minimum in the
// command and counts as ANY.
Fill PlanFill(const future::Order& order, const BookLevel& opposite, bool through);

// The same for a securities order, which has no volume condition (ANY).
Fill PlanFill(const security::Order& order, const BookLevel& opposite, bool through);

// True when `price` is a whole number of `tick`s (any price when the tick is
// not positive). Prices are doubles: within a millionth of a tick counts.
bool OnTick(double price, double tick);

// The level-1 volume that orders took already from the current quote of each
// symbol: one quote's volume is shared by the orders in arrival order.
class TakenVolume {
 public:
  // The opposite level of `quote` for a buy (or a sell), less what orders
  // took from this very quote; a new quote record starts afresh.
  BookLevel Level(const std::string& symbol, const std::shared_ptr<const md::Instrument>& quote, bool buy);
  // Orders of that side took `volume` from the level Level gave.
  void Took(const std::string& symbol, bool buy, std::int64_t volume);

 private:
  struct Taken {
    std::shared_ptr<const md::Instrument> quote;
    std::int64_t ask = 0;
    std::int64_t bid = 0;
  };
  std::map<std::string, Taken> taken_;
};

}  // namespace kplib::core
