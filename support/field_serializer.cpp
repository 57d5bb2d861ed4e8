#include "support/field_serializer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/common.h"
#include "support/field_mapping.h"

namespace DaRar2 {

namespace {

namespace md = kplib::md;
namespace future = kplib::future;
namespace security = kplib::security;

// A member whose value is computed from the whole record.
template <class R>
using Derived = std::string (*)(const R&);

// A time in nanoseconds since the epoch, written as seconds.
template <class R>
struct Seconds {
  std::int64_t R::*field;
};

// An enum member written only when its code is 1 or 2.
template <class R, class E>
struct IfValid {
  E R::*field;
};
template <class R, class E>
IfValid(E R::*) -> IfValid<R, E>;

// One row of a member list: the JSON name and where its value comes from.
// `Kinds` adds the record's enum members and any other kind it needs.
template <class R, class... Kinds>
struct Column {
  const char* name;
  std::variant<std::string R::*, std::int32_t R::*, std::int64_t R::*, double R::*, bool R::*, Derived<R>, Kinds...>
      value;
};

// Futures and market-data codes use the serializers' copies of the global
// tables, securities codes their fixed tables.
template <class E>
const FieldMapping<E>& TableFor(FieldSerializer* serializer, const E& code) {
  return DefineEnum(serializer, code);
}
const FieldMapping<security::Direction>& TableFor(FieldSerializer*, const security::Direction&) {
  return kSecurityDirectionTexts;
}
const FieldMapping<security::PriceType>& TableFor(FieldSerializer*, const security::PriceType&) {
  return kSecurityPriceTypeTexts;
}
const FieldMapping<security::OrderStatus>& TableFor(FieldSerializer*, const security::OrderStatus&) {
  return kSecurityOrderStatusTexts;
}

template <class S, class R, class F>
void WriteValue(S& serializer, const R& record, const char* name, F R::*field) {
  if constexpr (std::is_enum_v<F>) {
    serializer.AddItemEnum(record.*field, name, TableFor(static_cast<FieldSerializer*>(nullptr), record.*field));
  } else {
    serializer.AddItem(record.*field, name);
  }
}

template <class S, class R>
void WriteValue(S& serializer, const R& record, const char* name, Derived<R> derive) {
  serializer.AddItem(derive(record), name);
}

template <class S, class R>
void WriteValue(S& serializer, const R& record, const char* name, Seconds<R> time) {
  serializer.AddItem(static_cast<double>(record.*time.field) / 1e9, name);
}

template <class S, class R, class E>
void WriteValue(S& serializer, const R& record, const char* name, IfValid<R, E> optional) {
  const E code = record.*optional.field;
  if (code == E{1} || code == E{2}) WriteValue(serializer, record, name, optional.field);
}

template <class S, class R, class... Kinds>
void WriteColumn(S& serializer, const R& record, const Column<R, Kinds...>& column) {
  std::visit([&](auto source) { WriteValue(serializer, record, column.name, source); }, column.value);
}

template <class S, class R, class Table>
void WriteColumns(S& serializer, const R& record, const Table& table) {
  for (const auto& column : table) WriteColumn(serializer, record, column);
}

// Futures funds.

using FutureAccountColumn = Column<future::Account>;
constexpr FutureAccountColumn kFutureAccountColumns[] = {
    {"currency", &future::Account::currency},
    {"pre_balance", &future::Account::pre_balance},
    {"balance", &future::Account::balance},
    {"available", &future::Account::available},
    {"float_profit", &future::Account::float_profit},
    {"position_profit", &future::Account::position_profit},
    {"close_profit", &future::Account::close_profit},
    {"frozen_margin", &future::Account::frozen_margin},
    {"margin", &future::Account::margin},
    {"frozen_commission", &future::Account::frozen_commission},
    {"commission", &future::Account::commission},
    {"frozen_premium", &future::Account::frozen_premium},
    {"premium", &future::Account::premium},
    {"deposit", &future::Account::deposit},
    {"withdraw", &future::Account::withdraw},
    {"risk_ratio", &future::Account::risk_ratio},
    {"market_value", &future::Account::market_value},
};

// Futures positions: values over the four blocks.

enum class Blocks {
  kLongA,   // long_a alone
  kShortA,  // short_a alone
  kLong,    // long_a + long_b
  kShort,   // short_a + short_b
  kAll,     // long_a + long_b + short_a + short_b
  kNet,     // (long_a + long_b) - (short_a + short_b)
};

// A count of lots: one block member, or the sum of two.
struct Lots {
  std::int32_t future::SubPosition::*first;
  std::int32_t future::SubPosition::*second = nullptr;
};

struct PositionColumn {
  const char* name;
  Blocks blocks;
  std::variant<Lots, double future::SubPosition::*> value;
};

using B = Blocks;
using Sub = future::SubPosition;
constexpr PositionColumn kPositionColumns[] = {
    {"pos_long_his", B::kLongA, Lots{&Sub::volume_his}},
    {"pos_long_today", B::kLongA, Lots{&Sub::volume_today}},
    {"pos_short_his", B::kShortA, Lots{&Sub::volume_his}},
    {"pos_short_today", B::kShortA, Lots{&Sub::volume_today}},
    {"volume_long_today", B::kLongA, Lots{&Sub::volume_today}},
    {"volume_long_his", B::kLongA, Lots{&Sub::volume_his}},
    {"volume_long", B::kLong, Lots{&Sub::volume_today, &Sub::volume_his}},
    {"volume_long_frozen_today", B::kLongA, Lots{&Sub::volume_frozen_today}},
    {"volume_long_frozen_his", B::kLongA, Lots{&Sub::volume_frozen_his}},
    {"volume_long_frozen", B::kLongA, Lots{&Sub::volume_frozen_today, &Sub::volume_frozen_his}},
    {"volume_short_today", B::kShortA, Lots{&Sub::volume_today}},
    {"volume_short_his", B::kShortA, Lots{&Sub::volume_his}},
    {"volume_short", B::kShort, Lots{&Sub::volume_today, &Sub::volume_his}},
    {"volume_short_frozen_today", B::kShortA, Lots{&Sub::volume_frozen_today}},
    {"volume_short_frozen_his", B::kShortA, Lots{&Sub::volume_frozen_his}},
    {"volume_short_frozen", B::kShortA, Lots{&Sub::volume_frozen_today, &Sub::volume_frozen_his}},
    {"open_price_long", B::kLongA, &Sub::open_price},
    {"open_price_short", B::kShortA, &Sub::open_price},
    {"open_cost_long", B::kLongA, &Sub::open_cost},
    {"open_cost_short", B::kShortA, &Sub::open_cost},
    {"position_price_long", B::kLongA, &Sub::position_price},
    {"position_price_short", B::kShortA, &Sub::position_price},
    {"position_cost_long", B::kLongA, &Sub::position_cost},
    {"position_cost_short", B::kShortA, &Sub::position_cost},
    {"float_profit_long", B::kLongA, &Sub::float_profit},
    {"float_profit_short", B::kShortA, &Sub::float_profit},
    {"float_profit", B::kAll, &Sub::float_profit},
    {"position_profit_long", B::kLongA, &Sub::position_profit},
    {"position_profit_short", B::kShortA, &Sub::position_profit},
    {"position_profit", B::kAll, &Sub::position_profit},
    {"margin_long", B::kLongA, &Sub::margin},
    {"margin_short", B::kShortA, &Sub::margin},
    {"margin", B::kAll, &Sub::margin},
    {"market_value_long", B::kLongA, &Sub::market_value},
    {"market_value_short", B::kShortA, &Sub::market_value},
    {"pos", B::kNet, Lots{&Sub::volume_today, &Sub::volume_his}},
    {"pos_long", B::kLong, Lots{&Sub::volume_today, &Sub::volume_his}},
    {"pos_short", B::kShort, Lots{&Sub::volume_today, &Sub::volume_his}},
};

// Lot counts are summed in 64 bits, so no sum of 32-bit counts can overflow.
std::int64_t Count(const Sub& block, const Lots& lots) {
  std::int64_t count = block.*lots.first;
  if (lots.second != nullptr) count += block.*lots.second;
  return count;
}

std::int64_t Sum(const future::Position& p, Blocks blocks, const Lots& lots) {
  const std::int64_t long_side = Count(p.long_a, lots) + Count(p.long_b, lots);
  const std::int64_t short_side = Count(p.short_a, lots) + Count(p.short_b, lots);
  switch (blocks) {
    case Blocks::kLongA: return Count(p.long_a, lots);
    case Blocks::kShortA: return Count(p.short_a, lots);
    case Blocks::kLong: return long_side;
    case Blocks::kShort: return short_side;
    case Blocks::kAll: return long_side + short_side;
    case Blocks::kNet: return long_side - short_side;
  }
  return 0;
}

// Amounts are added in block order, long_a, long_b, short_a, short_b, so a NaN
// in any block makes the sum NaN.
double Sum(const future::Position& p, Blocks blocks, double Sub::*field) {
  switch (blocks) {
    case Blocks::kLongA: return p.long_a.*field;
    case Blocks::kShortA: return p.short_a.*field;
    case Blocks::kLong: return p.long_a.*field + p.long_b.*field;
    case Blocks::kShort: return p.short_a.*field + p.short_b.*field;
    case Blocks::kAll: return p.long_a.*field + p.long_b.*field + p.short_a.*field + p.short_b.*field;
    case Blocks::kNet: return p.long_a.*field + p.long_b.*field - (p.short_a.*field + p.short_b.*field);
  }
  return 0.0;
}

// Futures trades and orders.

std::string TradeId(const future::Trade& trade) { return trade.exchange_trade_id + "|" + trade.order_id; }

using FutureTradeColumn = Column<future::Trade, future::Direction future::Trade::*, future::Offset future::Trade::*>;
constexpr FutureTradeColumn kFutureTradeColumns[] = {
    {"trade_id", &TradeId},
    {"order_id", &future::Trade::order_id},
    {"exchange_trade_id", &future::Trade::exchange_trade_id},
    {"exchange_id", &future::Trade::exchange_id},
    {"instrument_id", &future::Trade::instrument_id},
    {"direction", &future::Trade::direction},
    {"offset", &future::Trade::offset},
    {"price", &future::Trade::price},
    {"volume", &future::Trade::volume},
    {"trade_date_time", &future::Trade::trade_date_time},
    {"user_id", &future::Trade::user_id},
    {"commission", &future::Trade::commission},
};

using FutureOrderColumn =
    Column<future::Order, future::Direction future::Order::*, future::Offset future::Order::*,
           future::PriceType future::Order::*, future::OrderVolumeCondition future::Order::*,
           future::OrderTimeCondition future::Order::*, future::OrderStatus future::Order::*>;
constexpr FutureOrderColumn kFutureOrderColumns[] = {
    {"order_id", &future::Order::order_id},
    {"exchange_order_id", &future::Order::exchange_order_id},
    {"exchange_id", &future::Order::exchange_id},
    {"instrument_id", &future::Order::instrument_id},
    {"direction", &future::Order::direction},
    {"offset", &future::Order::offset},
    {"volume_orign", &future::Order::volume_orign},
    {"volume_left", &future::Order::volume_left},
    {"limit_price", &future::Order::limit_price},
    {"price_type", &future::Order::price_type},
    {"volume_condition", &future::Order::volume_condition},
    {"time_condition", &future::Order::time_condition},
    {"insert_date_time", &future::Order::insert_date_time},
    {"last_msg", &future::Order::last_msg},
    {"status", &future::Order::status},
    {"user_id", &future::Order::user_id},
    {"unit_id", &future::Order::unit_id},
};

// Securities records.

std::string Cny(const security::Account&) { return "CNY"; }

using SecurityAccountColumn = Column<security::Account>;
constexpr SecurityAccountColumn kSecurityAccountColumns[] = {
    {"user_id", &security::Account::user_id},
    {"currency", &Cny},
    {"available", &security::Account::available},
    {"available_his", &security::Account::available_his},
    {"buy_frozen_balance", &security::Account::buy_frozen_balance},
    {"buy_frozen_fee", &security::Account::buy_frozen_fee},
    {"buy_balance_today", &security::Account::buy_balance_today},
    {"buy_fee_today", &security::Account::buy_fee_today},
    {"sell_balance_today", &security::Account::sell_balance_today},
    {"sell_fee_today", &security::Account::sell_fee_today},
    {"deposit", &security::Account::deposit},
    {"withdraw", &security::Account::withdraw},
    {"drawable", &security::Account::drawable},
    {"market_value", &security::Account::market_value},
    {"asset", &security::Account::asset},
    {"asset_his", &security::Account::asset_his},
    {"dividend_balance_today", &security::Account::dividend_balance_today},
    {"cost", &security::Account::cost},
    {"hold_profit", &security::Account::hold_profit},
    {"float_profit_today", &security::Account::float_profit_today},
    {"real_profit_today", &security::Account::real_profit_today},
    {"profit_today", &security::Account::profit_today},
    {"profit_rate_today", &security::Account::profit_rate_today},
};

using SecurityPositionColumn = Column<security::Position>;
constexpr SecurityPositionColumn kSecurityPositionColumns[] = {
    {"user_id", &security::Position::user_id},
    {"exchange_id", &security::Position::exchange_id},
    {"instrument_id", &security::Position::instrument_id},
    {"create_date", &security::Position::create_date},
    {"volume", &security::Position::volume},
    {"last_price", &security::Position::last_price},
    {"buy_volume_today", &security::Position::buy_volume_today},
    {"buy_balance_today", &security::Position::buy_balance_today},
    {"buy_fee_today", &security::Position::buy_fee_today},
    {"sell_volume_today", &security::Position::sell_volume_today},
    {"sell_balance_today", &security::Position::sell_balance_today},
    {"sell_fee_today", &security::Position::sell_fee_today},
    {"shared_volume_today", &security::Position::shared_volume_today},
    {"devidend_balance_today", &security::Position::devidend_balance_today},
    {"cost", &security::Position::cost},
    {"market_value", &security::Position::market_value},
    {"float_profit_today", &security::Position::float_profit_today},
    {"real_profit_today", &security::Position::real_profit_today},
    {"profit_today", &security::Position::profit_today},
    {"profit_rate_today", &security::Position::profit_rate_today},
    {"hold_profit", &security::Position::hold_profit},
    {"real_profit_total", &security::Position::real_profit_total},
    {"profit_total", &security::Position::profit_total},
    {"profit_rate_total", &security::Position::profit_rate_total},
};

using SecurityTradeColumn = Column<security::Trade, security::Direction security::Trade::*>;
constexpr SecurityTradeColumn kSecurityTradeColumns[] = {
    {"user_id", &security::Trade::user_id},
    {"exchange_id", &security::Trade::exchange_id},
    {"instrument_id", &security::Trade::instrument_id},
    {"trade_id", &security::Trade::trade_id},
    {"order_id", &security::Trade::order_id},
    {"exchange_trade_id", &security::Trade::exchange_trade_id},
    {"price", &security::Trade::price},
    {"volume", &security::Trade::volume},
    {"fee", &security::Trade::fee},
    {"direction", &security::Trade::direction},
    {"trade_date_time", &security::Trade::trade_date_time},
};

using SecurityOrderColumn =
    Column<security::Order, security::Direction security::Order::*, security::PriceType security::Order::*,
           security::OrderStatus security::Order::*>;
constexpr SecurityOrderColumn kSecurityOrderColumns[] = {
    {"user_id", &security::Order::user_id},
    {"exchange_id", &security::Order::exchange_id},
    {"instrument_id", &security::Order::instrument_id},
    {"order_id", &security::Order::order_id},
    {"volume_orign", &security::Order::volume_orign},
    {"volume_left", &security::Order::volume_left},
    {"limit_price", &security::Order::limit_price},
    {"insert_date_time", &security::Order::insert_date_time},
    {"status_msg", &security::Order::status_msg},
    {"direction", &security::Order::direction},
    {"price_type", &security::Order::price_type},
    {"status", &security::Order::status},
};

// Instruments.

std::string HumanDatetime(const md::Instrument& ins) { return EpochNanoToHumanTime(ins.datetime); }

// The symbol of the underlying's snapshot; "" when the link has no node or the node no snapshot.
std::string UnderlyingSymbol(const md::Instrument& ins) {
  const auto& node = ins.underlying_symbol.node;
  if (node == nullptr) return "";
  const auto snapshot = node->snapshot;  // keeps the record alive while it is read
  return snapshot == nullptr ? "" : snapshot->symbol;
}

using I = md::Instrument;
using InstrumentColumn = Column<I, md::ProductClass I::*, Seconds<I>, IfValid<I, md::OptionClass>,
                                IfValid<I, md::OptionExerciseType>>;
constexpr InstrumentColumn kInstrumentColumns[] = {
    {"datetime", &HumanDatetime},
    {"ask_price1", &I::ask_price1},
    {"ask_volume1", &I::ask_volume1},
    {"bid_price1", &I::bid_price1},
    {"bid_volume1", &I::bid_volume1},
    {"ask_price2", &I::ask_price2},
    {"ask_volume2", &I::ask_volume2},
    {"bid_price2", &I::bid_price2},
    {"bid_volume2", &I::bid_volume2},
    {"ask_price3", &I::ask_price3},
    {"ask_volume3", &I::ask_volume3},
    {"bid_price3", &I::bid_price3},
    {"bid_volume3", &I::bid_volume3},
    {"ask_price4", &I::ask_price4},
    {"ask_volume4", &I::ask_volume4},
    {"bid_price4", &I::bid_price4},
    {"bid_volume4", &I::bid_volume4},
    {"ask_price5", &I::ask_price5},
    {"ask_volume5", &I::ask_volume5},
    {"bid_price5", &I::bid_price5},
    {"bid_volume5", &I::bid_volume5},
    {"last_price", &I::last_price},
    {"highest", &I::highest},
    {"lowest", &I::lowest},
    {"open", &I::open},
    {"close", &I::close},
    {"average", &I::average},
    {"volume", &I::volume},
    {"amount", &I::amount},
    {"open_interest", &I::open_interest},
    {"settlement", &I::settlement},
    {"upper_limit", &I::upper_limit},
    {"lower_limit", &I::lower_limit},
    {"pre_open_interest", &I::pre_open_interest},
    {"pre_settlement", &I::pre_settlement},
    {"pre_close", &I::pre_close},
    {"price_tick", &I::price_tick},
    {"price_decs", &I::price_decs},
    {"volume_multiple", &I::volume_multiple},
    {"max_limit_order_volume", &I::max_limit_order_volume},
    {"max_market_order_volume", &I::max_market_order_volume},
    {"underlying_symbol", &UnderlyingSymbol},
    {"strike_price", &I::strike_price},
    {"ins_class", &I::ins_class},
    {"instrument_id", &I::instrument_id},
    {"instrument_name", &I::instrument_name},
    {"exchange_id", &I::exchange_id},
    {"expired", &I::expired},
    {"expire_datetime", Seconds<I>{&I::expire_datetime}},
    {"delivery_year", &I::delivery_year},
    {"delivery_month", &I::delivery_month},
    {"last_exercise_datetime", Seconds<I>{&I::last_exercise_datetime}},
    {"option_class", IfValid{&I::option_class}},
    {"exercise_type", IfValid{&I::exercise_type}},
    {"product_id", &I::product_id},
    {"margin", &I::margin},
    {"commission", &I::commission},
};

// The instrument facts: rows of the instrument list above, found by name.
constexpr std::string_view kInstrumentFacts[] = {
    "instrument_id",
    "instrument_name",
    "exchange_id",
    "product_id",
    "price_tick",
    "volume_multiple",
    "max_limit_order_volume",
    "max_market_order_volume",
    "underlying_symbol",
    "strike_price",
    "expired",
    "expire_datetime",
    "delivery_year",
    "delivery_month",
    "last_exercise_datetime",
    "upper_limit",
    "lower_limit",
    "pre_settlement",
    "pre_open_interest",
    "pre_close",
};

// Resolved at compile time: a fact without a row of the same name does not build.
constexpr auto kInstrumentFactRows = [] {
  std::array<std::size_t, std::size(kInstrumentFacts)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t row = 0;
    while (std::string_view(kInstrumentColumns[row].name) != kInstrumentFacts[i]) ++row;
    rows[i] = row;
  }
  return rows;
}();

}  // namespace

void FieldSerializer::DefineStruct(const future::Account& record) {
  WriteColumns(*this, record, kFutureAccountColumns);
}

void FieldSerializer::DefineStruct(const future::Position& record) {
  AddItem(record.exchange_id, "exchange_id");
  AddItem(record.instrument_id, "instrument_id");
  for (const PositionColumn& column : kPositionColumns) {
    std::visit([&](const auto& source) { AddItem(Sum(record, column.blocks, source), column.name); }, column.value);
  }
  AddItem(record.last_price, "last_price");
  AddItem(record.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(const future::Trade& record) { WriteColumns(*this, record, kFutureTradeColumns); }

void FieldSerializer::DefineStruct(const future::Order& record) { WriteColumns(*this, record, kFutureOrderColumns); }

void FieldSerializer::DefineStruct(const security::Account& record) {
  WriteColumns(*this, record, kSecurityAccountColumns);
}

void FieldSerializer::DefineStruct(const security::Position& record) {
  WriteColumns(*this, record, kSecurityPositionColumns);
}

void FieldSerializer::DefineStruct(const security::Trade& record) {
  WriteColumns(*this, record, kSecurityTradeColumns);
}

void FieldSerializer::DefineStruct(const security::Order& record) {
  WriteColumns(*this, record, kSecurityOrderColumns);
}

void FieldSerializer::DefineStruct(const md::Instrument& record) { WriteColumns(*this, record, kInstrumentColumns); }

void InstrumentSerializer::DefineStruct(const md::Instrument& record) {
  for (const std::size_t row : kInstrumentFactRows) WriteColumn(*this, record, kInstrumentColumns[row]);
}

std::string InstrumentsToJson(std::span<const md::Instrument> instruments) {
  InstrumentSerializer serializer;
  rapidjson::Document& root = serializer.document();
  root.SetArray();
  for (const md::Instrument& instrument : instruments) {
    rapidjson::Value object(rapidjson::kObjectType);
    serializer.set_current(&object);
    serializer.DefineStruct(instrument);
    root.PushBack(object, serializer.allocator());
  }
  serializer.set_current(nullptr);
  std::string text;
  serializer.ToString(&text);
  return text;
}

}  // namespace DaRar2
