#pragma once

// When and how much of a futures or securities order trades against the book's best
// opposite level. Liquidity is level 1 only: the volume shown there, less what
// earlier orders took from the same quote.

#include <cmath>
#include <cstdint>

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
};

// The opposite best level for an order of `direction`: the ask for a buy, the
// bid for a sell.
BookLevel OppositeLevel(const md::Instrument& quote, future::Direction direction);

// What `order` trades now against `opposite`. An arriving order takes the
// opposite price (its limit or better); a resting order that the market
// reaches trades at its own limit, as the book's standing order would. An ANY
// price order always takes the opposite price. Volume condition ALL trades
// only the whole remaining volume; MIN carries no minimum in the command and
// counts as ANY.
Fill PlanFill(const future::Order& order, const BookLevel& opposite, bool arriving);

// The same for a securities order, which has no volume condition (ANY).
BookLevel OppositeLevel(const md::Instrument& quote, security::Direction direction);
Fill PlanFill(const security::Order& order, const BookLevel& opposite, bool arriving);

}  // namespace kplib::core
