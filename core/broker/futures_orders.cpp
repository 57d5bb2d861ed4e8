// Order entry, cancellation and fills of the local futures broker.

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/broker/broker_texts.h"
#include "core/broker/fees.h"
#include "core/broker/futures_broker.h"
#include "core/broker/matching.h"
#include "core/broker/position_math.h"
#include "kplib/symbol.h"

namespace kplib::core {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::OrderTimeCondition;
using future::OrderVolumeCondition;
using future::PriceType;

// The message of a command that this broker cannot take at all; empty when
// its codes are served.
std::string MalformedOrder(const future::InsertOrder& c) {
  // The checks run in order and the first that fails gives the message, so a command with an odd
  // direction and volume 0 reports the direction alone. Nothing here looks at the instrument or
  // the account.
  if (c.direction != Direction::BUY && c.direction != Direction::SELL) {
    return texts::Unsupported("买卖方向", static_cast<std::int32_t>(c.direction));
  }
  if (c.offset != Offset::OPEN && c.offset != Offset::CLOSE && c.offset != Offset::CLOSETODAY &&
      c.offset != Offset::CLOSEYESTERDAY) {
    return texts::Unsupported("开平标志", static_cast<std::int32_t>(c.offset));
  }
  if (c.price_type != PriceType::LIMIT && c.price_type != PriceType::ANY) {
    return texts::Unsupported("价格类型", static_cast<std::int32_t>(c.price_type));
  }
  if (c.volume_condition != OrderVolumeCondition::ANY && c.volume_condition != OrderVolumeCondition::MIN &&
      c.volume_condition != OrderVolumeCondition::ALL) {
    return texts::Unsupported("成交量条件", static_cast<std::int32_t>(c.volume_condition));
  }
  // Checked as a range of the numeric codes, both ends included, so whatever code lies between IOC
  // and GFA passes.
  const auto time = static_cast<std::int32_t>(c.time_condition);
  if (time < static_cast<std::int32_t>(OrderTimeCondition::IOC) ||
      time > static_cast<std::int32_t>(OrderTimeCondition::GFA)) {
    return texts::Unsupported("有效期类型", time);
  }
  // Beyond this point the volume is at least 1; ReserveClose relies on it to turn down a close
  // where no position exists.
  if (c.volume <= 0) return texts::BadVolume(c.volume);
  if (c.unit_id < 0 || c.unit_id > 99) return texts::BadUnit();
  // NaN and both infinities fail here. The price of a market order is not looked at, so it may
  // hold anything.
  if (c.price_type == PriceType::LIMIT && !std::isfinite(c.limit_price)) return texts::BadPrice(c.limit_price);
  return {};
}

// The price an option buy freezes its premium at: its limit, or for a market
// order the most it can pay.
double PremiumPrice(const future::Order& order, const md::Instrument& quote) {
  // A market order freezes at the upper limit when that is known, else at the ask. With neither
  // known it freezes 0: a NaN would make the comparison with available in Admit false and spread
  // into the frozen sums.
  double price = order.limit_price;
  if (order.price_type != PriceType::LIMIT) price = std::isfinite(quote.upper_limit) ? quote.upper_limit : quote.ask_price1;
  return std::isfinite(price) ? price : 0.0;
}

// A close trades against the other side: buying takes lots off the short block, selling off the
// long one. The block is returned by reference, so callers change the position itself.
future::SubPosition& ClosingBlock(future::Position& position, Direction direction) {
  return direction == Direction::BUY ? position.short_a : position.long_a;
}

}  // namespace

// Gives the refusal for an instrument that cannot be traded, empty when it can. Securities,
// indexes and continuous symbols are refused by class whether expired or not; the expired flag is
// read for the remaining classes.
std::string UntradableReason(const md::Instrument& instrument) {
  switch (instrument.ins_class) {
    case md::ProductClass::STOCK:
    case md::ProductClass::FUND:
    case md::ProductClass::BOND:
      return texts::SecuritiesNotTraded(instrument.symbol);
    case md::ProductClass::INDEX:
    case md::ProductClass::CONT:
      return texts::NotAContract(instrument.symbol);
    default:
      return instrument.expired ? texts::ExpiredInstrument(instrument.symbol) : std::string();
  }
}

// Takes a new order from command to finish. The exits before the id is given leave no trace of an
// order; from there on a refusal also finishes the order's record, through RefuseKnownOrder. Admit
// freezes what the order needs, then it either meets the shown quote or rests for a later one.
void FuturesBroker::Insert(future::InsertOrder& command) {
  BookAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  if (std::string malformed = MalformedOrder(command); !malformed.empty()) {
    return FinishCommand(command, std::move(malformed));
  }
  const std::string symbol = JoinSymbol(command.exchange_id, command.instrument_id);
  const auto shown = quotes_(symbol);
  if (!shown) return FinishCommand(command, texts::UnknownInstrument(symbol));

  // From here on the order is known: it has an id and a record.
  const std::string order_id = texts::SequenceId(++account->order_count);
  // The count has already gone up, so an order refused below uses up its number too.
  command.order_id = order_id;
  BookOrder& order = account->orders[order_id];
  // Counted over the whole broker and not per account, since orders of several accounts wait for
  // the same symbol in one queue keyed by this number.
  order.priority = ++priority_count_;
  order.symbol = symbol;
  future::Order& r = order.record;
  r.user_key = r.investor_id = r.user_id = account->user_key;
  r.exchange_id = command.exchange_id;
  r.instrument_id = command.instrument_id;
  r.order_id = order_id;
  r.direction = command.direction;
  r.offset = command.offset;
  r.price_type = command.price_type;
  r.limit_price = command.limit_price;
  // Equal at the start: Rest and AfterArrival read equality of the two as nothing filled yet.
  r.volume_orign = r.volume_left = command.volume;
  r.volume_condition = command.volume_condition;
  r.time_condition = command.time_condition;
  r.insert_date_time = context_.Now();
  r.instrument_link = {symbol, context_.InstrumentNode(symbol)};
  r.unit_id = command.unit_id;
  // Done ahead of admission, so the unit stays with the account even when its first order is
  // refused. Unit 0 is not added.
  if (r.unit_id != 0 && account->AddUnit(r.unit_id)) WriteFunds(*account, true);

  // A quote of a day already settled (a day-only contract at night, a
  // replay's first step, a live clock that passed the day's end before the
  // market moved) shows neither the limits of the day the order trades in
  // nor prices it may trade at: it is admitted against that day's and meets
  // the next quote.
  const bool settled_day = shown->datetime < today_.start;
  const auto quote = settled_day ? DayQuote(symbol, context_.Now()) : shown;
  // A refused order has not been put into alive or the resting queue yet, so there is nothing to
  // take back out.
  if (std::string refusal = Admit(*account, order, *quote); !refusal.empty()) {
    return RefuseKnownOrder(command, order, std::move(refusal));
  }

  r.exchange_order_id = order_id;
  // Must come before Match: a full fill retires the order, which erases it from alive. Inserted
  // afterwards, a finished order would stay there as a live one.
  account->alive.insert(order_id);
  // The order waits without meeting the shown quote, even a market or IOC order, because
  // AfterArrival, which would cancel it, is skipped too. The arriving flag and the time of the
  // shown quote tell it from an order that has had its first match.
  if (later_quotes_only_ || settled_day) {
    order.arriving = true;
    order.placed_on = shown->datetime;
    Rest(*account, order);
  } else {
    // What an arriving order leaves unfilled is still ALIVE here; AfterArrival then rests or
    // cancels it.
    Match(*account, order, shown, true);
    if (r.status == OrderStatus::ALIVE) AfterArrival(*account, order);
  }
  // Record and funds are written before the command finishes, so whoever waits for the command
  // finds its result in the store.
  WriteOrder(order);
  WriteFunds(*account);
  FinishCommand(command);
}

// Checks an order against a quote and freezes what it needs; an empty string means admitted.
// Insert uses it for new orders and Readmit for those carried into a new day. Lots are held in the
// very last step, so a refusal at whichever check leaves none held.
std::string FuturesBroker::Admit(BookAccount& account, BookOrder& order, const md::Instrument& quote) {
  const future::Order& r = order.record;
  if (std::string refusal = UntradableReason(quote); !refusal.empty()) return refusal;
  if (r.offset == Offset::CLOSETODAY && !SplitsToday(r.exchange_id)) return texts::CloseTodayNotSupported(r.exchange_id);
  if (r.price_type == PriceType::LIMIT && !OnTick(r.limit_price, quote.price_tick)) {
    return texts::PriceOffTick(r.limit_price, quote.price_tick);
  }
  // A price equal to a limit is accepted. Where a limit is NaN the comparison is false, so an
  // unknown limit refuses nothing.
  if (r.price_type == PriceType::LIMIT && (r.limit_price > quote.upper_limit || r.limit_price < quote.lower_limit)) {
    return texts::PriceOutsideLimits(r.limit_price, quote.lower_limit, quote.upper_limit);
  }
  const bool market = r.price_type != PriceType::LIMIT;
  // The cap is compared with volume_left, so an order admitted again on a later day is measured by
  // its remainder.
  const std::int32_t most = market ? quote.max_market_order_volume : quote.max_limit_order_volume;
  // 0: the instrument names no limit.
  if (most > 0 && r.volume_left > most) return texts::VolumeOverLimit(market, r.volume_left, most);
  const bool option = IsOption(quote);
  // Depends on the direction and not the offset: buying back a written option pays a premium just
  // as opening does. Two calls bought at 305 with multiple 5 need 2 x 1525 = 3050.
  const double premium = option && r.direction == Direction::BUY ? PremiumPrice(r, quote) * MultipleOf(quote) : 0;
  const future::Rate* rate = RateOf(account, r.instrument_id);
  double margin = 0;
  double commission = 0;
  // A close freezes neither margin nor commission; its commission is charged when it fills. The
  // buyer of an option keeps margin 0.
  if (r.offset == Offset::OPEN) {
    if (!option) {
      margin = MarginPerLot(quote, rate);
    } else if (r.direction == Direction::SELL) {
      margin = OptionSellMarginPerLot(quote, rate, quote.last_price, UnderlyingQuote(quote).get());
    }
    commission = CommissionPerLot(quote, rate, CommissionKind::kOpen);
  }
  // A close that pays no premium skips the funds check, so a position can be closed even when
  // available is below zero.
  if (r.offset == Offset::OPEN || premium > 0) {
    // Available must be current before the comparison. The order is not in alive yet at this
    // point. 1000 puts at 2010 with multiple 5 and commission 2 need 1000 x 10,052 = 10,052,000
    // and fail against 10,000,000; needing exactly what is available passes.
    RecomputeFunds(account);
    const double needed = r.volume_left * (margin + commission + premium);
    if (needed > account.funds.available) return texts::NotEnoughFunds(needed, account.funds.available);
  }
  // Kept per lot, so a partial fill need not touch them, and fixed at admission: a rate changed
  // later counts once the order is admitted again.
  order.margin_per_lot = margin;
  order.commission_per_lot = commission;
  order.premium_per_lot = premium;
  return r.offset == Offset::OPEN ? std::string() : ReserveClose(account, order);
}

// Cancels a working order. Finished orders stay in the account's orders, which is why cancelling
// twice says finished and not unknown. Retire frees what was frozen but writes neither the order
// nor the funds, so both follow here.
void FuturesBroker::Cancel(future::CancelOrder& command) {
  BookAccount* account = Find(command.user_key);
  if (!account) return FinishCommand(command, texts::NotLoggedIn(command.user_key));
  const auto it = account->orders.find(command.order_id);
  if (it == account->orders.end()) return FinishCommand(command, texts::UnknownOrder(command.order_id));
  BookOrder& order = it->second;
  if (order.record.status == OrderStatus::FINISHED) {
    return FinishCommand(command, texts::OrderFinished(command.order_id));
  }
  Retire(*account, order, texts::kCancelled);
  WriteOrder(order);
  WriteFunds(*account);
  FinishCommand(command);
}

void FuturesBroker::RefuseKnownOrder(future::InsertOrder& command, BookOrder& order, std::string message) {
  order.record.status = OrderStatus::FINISHED;
  // Copied for the record first, since the last line moves the message into the command.
  // Volume_left keeps the full volume.
  order.record.last_msg = message;
  WriteOrder(order);
  FinishCommand(command, std::move(message));
}

// Holds back the lots a close will take, so that two closes cannot count on the same ones. Which
// days' lots qualify follows from offset and exchange. The amount is kept twice, in the order and
// in the sums of the block's runs; ApplyFill and Withdraw take it off both.
std::string FuturesBroker::ReserveClose(BookAccount& account, BookOrder& order) {
  const future::Order& r = order.record;
  const auto it = account.positions.find({r.unit_id, order.symbol});
  std::int32_t his_free = 0;
  std::int32_t today_free = 0;
  if (it != account.positions.end()) {
    const future::SubPosition& block = ClosingBlock(it->second, r.direction);
    // The frozen volumes include the lots that closes without a named day hold, which ShowHeld
    // spreads over the two days. Without a position both counts stay 0.
    his_free = block.volume_his - block.volume_frozen_his;
    today_free = block.volume_today - block.volume_frozen_today;
  }
  const std::int32_t lots = r.volume_left;
  if (r.offset == Offset::CLOSETODAY) {
    if (today_free < lots) return texts::NotEnoughPosition("今", today_free, lots);
    order.frozen_today = lots;
  } else if (r.offset == Offset::CLOSEYESTERDAY || SplitsToday(r.exchange_id)) {
    // SHFE and INE close history lots with CLOSE; today's need CLOSETODAY.
    if (his_free < lots) return texts::NotEnoughPosition("昨", his_free, lots);
    order.frozen_his = lots;
  } else {
    // Elsewhere CLOSE takes the oldest lots held when it fills, whatever
    // other closes work on.
    if (his_free + today_free < lots) return texts::NotEnoughPosition("", his_free + today_free, lots);
    order.frozen_oldest = lots;
  }
  // The iterator is valid here: with no position both free counts are 0 and one of the checks
  // above has returned, as lots is at least 1.
  future::Position& position = it->second;
  future::SubPosition& block = ClosingBlock(position, r.direction);
  BlockLots& runs = account.lots[it->first].Of(block);
  runs.held_his += order.frozen_his;
  runs.held_today += order.frozen_today;
  runs.held_oldest += order.frozen_oldest;
  // Translates the three held sums into the history and today's frozen volumes of the position, so
  // it has to follow each change of them.
  ShowHeld(block, runs);
  WritePosition(position);
  return {};
}

// Lets an order meet one quote and returns the lots filled. PlanFill sees the level less what
// earlier orders took from it. The caller writes the order and funds; the position is written by
// ApplyFill.
std::int32_t FuturesBroker::Match(BookAccount& account, BookOrder& order,
                                  const std::shared_ptr<const md::Instrument>& quote, bool arriving) {
  future::Order& r = order.record;
  const bool buy = r.direction == Direction::BUY;
  const Fill fill = PlanFill(r, taken_.Level(order.symbol, quote, buy), arriving || order.through);
  // Stored even when nothing fills. While the quotes keep reaching the order it trades at their
  // prices; once one does not, a later quote that reaches it fills it at its own limit.
  order.through = fill.reached;
  if (fill.volume == 0) return 0;
  ApplyFill(account, order, *quote, fill);
  // Taken off the level for the orders after this one: of 4 lots shown, a first order for 3 leaves
  // 1.
  taken_.Took(order.symbol, buy, fill.volume);
  if (r.volume_left == 0) {
    Retire(account, order, texts::kFilled);
  } else {
    r.last_msg = texts::kPartlyFilled;
  }
  return fill.volume;
}

// Books one fill: premium, lots, profit and commission, then the trade and the marked position. It
// lowers volume_left but leaves the status to Match and the writing of funds to the callers.
void FuturesBroker::ApplyFill(BookAccount& account, BookOrder& order, const md::Instrument& quote, const Fill& fill) {
  future::Order& r = order.record;
  const double multiple = MultipleOf(quote);
  const future::Rate* rate = RateOf(account, r.instrument_id);
  future::Position& position = PositionOf(account, r.unit_id, order.symbol);
  BookAccount::PositionLots& lots = account.lots[{r.unit_id, order.symbol}];
  double commission = 0;
  if (IsOption(quote)) {
    // The buyer pays the premium, the seller receives it, whatever the offset.
    account.options.insert(order.symbol);
    const double premium = fill.price * fill.volume * multiple;
    account.funds.premium += r.direction == Direction::BUY ? -premium : premium;
  }
  if (r.offset == Offset::OPEN) {
    future::SubPosition& block = r.direction == Direction::BUY ? position.long_a : position.short_a;
    OpenLots(block, lots.Of(block), fill.volume, fill.price, multiple);
    commission = fill.volume * CommissionPerLot(quote, rate, CommissionKind::kOpen);
  } else {
    // Today's lots always pay the close-today rate.
    future::SubPosition& block = ClosingBlock(position, r.direction);
    BlockLots& runs = lots.Of(block);
    LotSplit split;
    // A close that named no day learns here which lots it takes. Placed over 2 history lots and 1
    // of today, it may find 1 history lot left because another close filled first, and then takes
    // one of each.
    if (order.frozen_oldest > 0) {
      split = OldestSplit(block, runs, fill.volume);
      order.frozen_oldest -= fill.volume;
      runs.held_oldest -= fill.volume;
    } else {
      // ReserveClose filled one of the two counts, so the split falls wholly on history or wholly
      // on today's lots.
      split.his = std::min(fill.volume, order.frozen_his);
      split.today = fill.volume - split.his;
      assert(split.today <= order.frozen_today);
      order.frozen_his -= split.his;
      order.frozen_today -= split.today;
      runs.held_his -= split.his;
      runs.held_today -= split.today;
    }
    const auto [his, today] = split;
    // The order's claim was taken off the runs above and the lots go here; ShowHeld must come
    // after both or the frozen volumes would still include the filled lots.
    const double profit = CloseLots(block, runs, his, today, fill.price, multiple);
    ShowHeld(block, runs);
    // An option's profit is already in the premiums paid and received.
    if (!IsOption(quote)) account.funds.close_profit += profit;
    // Each day's lots pay their own rate: with 2 for close and 7 for close-today, one lot of each
    // costs 9.
    commission = his * CommissionPerLot(quote, rate, CommissionKind::kClose) +
                 today * CommissionPerLot(quote, rate, CommissionKind::kCloseToday);
  }
  account.funds.commission += commission;
  r.volume_left -= fill.volume;

  future::Trade trade;
  trade.exchange_id = r.exchange_id;
  trade.instrument_id = r.instrument_id;
  trade.order_id = trade.order_id_2 = r.order_id;
  trade.direction = r.direction;
  trade.offset = r.offset;
  trade.volume = fill.volume;
  trade.price = fill.price;
  trade.trade_date_time = context_.Now();
  trade.instrument_link = r.instrument_link;
  trade.commission = commission;
  // The key has the form under which the account's records are stored, user key and id joined by a
  // bar.
  trade.order_link.key = account.user_key + "|" + r.order_id;
  trade.unit_id = r.unit_id;
  // RecordTrade calls the trade listener, so the listener runs with volume_left already lowered
  // but before the position is marked and written.
  r.trade_links.insert({RecordTrade(account, std::move(trade)), nullptr});

  // Marked after the lots have changed and before writing, so the stored position carries profits
  // that match its volumes.
  Remark(account, position, &quote);
  WritePosition(position);
}

// Numbers, stores and announces a trade, and returns its store key. Fills and expiry closes share
// the account's count, so ids do not clash. The record is stored before the listener is called,
// which can therefore look it up.
std::string FuturesBroker::RecordTrade(BookAccount& account, future::Trade trade) {
  const std::string trade_id = texts::SequenceId(++account.trade_count);
  trade.user_key = trade.user_id = account.user_key;
  trade.exchange_trade_id = trade_id;
  trade.seqno = static_cast<std::int32_t>(account.trade_count);
  auto record = std::make_shared<future::Trade>(std::move(trade));
  std::string key = account.user_key + "|" + trade_id;
  context_.Put(key, record);
  if (listener_.on_trade) listener_.on_trade(*record);
  return key;
}

bool FuturesBroker::ExpiredBy(const md::Instrument* instrument, std::int64_t time) {
  // An unknown instrument or an expiry of 0 counts as not expired; an expiry exactly at the time
  // counts as expired.
  return instrument && instrument->expire_datetime > 0 && instrument->expire_datetime <= time;
}

// Closes both sides of each position whose contract has expired by time, at the expiry settlement
// price, and stamps the trades with trade_time. The held sums are not touched here; giving those
// back is the work of Withdraw.
void FuturesBroker::CloseExpired(BookAccount& account, std::int64_t time, std::int64_t trade_time) {
  for (auto& [key, position] : account.positions) {
    const auto quote = quotes_(position.symbol());
    if (!ExpiredBy(quote.get(), time)) continue;
    const double multiple = MultipleOf(*quote);
    const double price = ExpirySettlementPrice(*quote, position.last_price);
    for (auto* block : {&position.long_a, &position.short_a}) {
      // Counted before CloseLots empties the block, because premium, trade and notice below need
      // the number.
      const std::int32_t lots = Lots(*block);
      if (lots == 0) continue;
      const bool long_side = block == &position.long_a;
      const double profit =
          CloseLots(*block, account.lots[key].Of(*block), block->volume_his, block->volume_today, price, multiple);
      // As a fill would book it: an option's profit is in its premium.
      if (IsOption(*quote)) {
        // The long side receives the value and the short side pays it. A put sold once and worth
        // 1,995 with multiple 5 takes 9,975 off the premium.
        account.funds.premium += (long_side ? 1 : -1) * price * lots * multiple;
      } else {
        account.funds.close_profit += profit;
      }
      future::Trade trade;
      trade.exchange_id = position.exchange_id;
      trade.instrument_id = position.instrument_id;
      // The trade that ends a long is a sell, that of a short a buy. It carries no order id, as no
      // order made it.
      trade.direction = long_side ? Direction::SELL : Direction::BUY;
      trade.offset = Offset::CLOSE;
      trade.volume = lots;
      trade.price = price;
      trade.trade_date_time = trade_time;
      trade.instrument_link = position.instrument_link;
      trade.commission = 0;
      trade.unit_id = position.unit_id;
      RecordTrade(account, std::move(trade));
      WriteNotice(texts::ExpiryClosed(account.user_key, quote->symbol, long_side, lots, price));
    }
    RevaluePosition(account, position, quote.get());
  }
}

// Ends an order, whether filled or cancelled, and frees what it holds. The record is changed but
// not written: the caller does that.
void FuturesBroker::Retire(BookAccount& account, BookOrder& order, const char* message) {
  order.record.status = OrderStatus::FINISHED;
  order.record.last_msg = message;
  Withdraw(account, order);
}

void FuturesBroker::Withdraw(BookAccount& account, BookOrder& order) {
  const future::Order& r = order.record;
  // Opens and fully filled closes hold no lots and skip this. The lookup with at() would throw for
  // an open that has no position yet.
  if (order.frozen_his != 0 || order.frozen_today != 0 || order.frozen_oldest != 0) {
    const std::pair<std::int32_t, std::string> key{r.unit_id, order.symbol};
    future::Position& position = account.positions.at(key);
    future::SubPosition& block = ClosingBlock(position, r.direction);
    BlockLots& runs = account.lots[key].Of(block);
    runs.held_his -= order.frozen_his;
    runs.held_today -= order.frozen_today;
    runs.held_oldest -= order.frozen_oldest;
    // Cleared so that a second call gives nothing back twice.
    order.frozen_his = order.frozen_today = order.frozen_oldest = 0;
    ShowHeld(block, runs);
    WritePosition(position);
  }
  account.alive.erase(r.order_id);
  // An order that filled or was cancelled on arrival is not in the queue, and erasing it is
  // harmless. A symbol whose last order leaves is dropped as a whole.
  if (const auto it = resting_.find(order.symbol); it != resting_.end()) {
    it->second.erase(order.priority);
    if (it->second.empty()) resting_.erase(it);
  }
}

// Places an order carried over from the day before again. It must hold no lots on entry:
// ReserveClose adds to the sums of the runs, so lots still held would count twice. There is no
// command to answer, so a refusal goes into the record alone.
void FuturesBroker::Readmit(BookAccount& account, BookOrder& order) {
  // The new day's limits stand from its first quote, which the market may
  // not have shown yet.
  const auto quote = DayQuote(order.symbol, context_.Now());
  std::string refusal = quote ? Admit(account, order, *quote) : texts::UnknownInstrument(order.symbol);
  if (!refusal.empty()) {
    order.record.status = OrderStatus::FINISHED;
    order.record.last_msg = std::move(refusal);
    WriteOrder(order);
    return;
  }
  account.alive.insert(order.record.order_id);
  // The priority is unchanged, so the order keeps its place among those waiting.
  Rest(account, order);
}

// Decides about what is left after the first match: it rests, or is cancelled if its kind may not.
// The fill-or-kill message needs both condition ALL and no fill; other cancelled remainders get
// the immediate-or-cancel one.
void FuturesBroker::AfterArrival(BookAccount& account, BookOrder& order) {
  future::Order& r = order.record;
  if (!NeverRests(r)) return Rest(account, order);
  const bool none_filled = r.volume_left == r.volume_orign;
  Retire(account, order,
         none_filled && r.volume_condition == OrderVolumeCondition::ALL ? texts::kFokCancelled
                                                                        : texts::kIocRestCancelled);
}

void FuturesBroker::Rest(BookAccount& account, BookOrder& order) {
  future::Order& r = order.record;
  r.last_msg = r.volume_left == r.volume_orign ? texts::kResting : texts::kPartlyFilled;
  // The entry points at the account and names the order by id, so the account must not move or go
  // away while the order waits.
  resting_[order.symbol][order.priority] = {&account, r.order_id};
}

}  // namespace kplib::core
