/*
 * Turns a web snapshot into one compact JSON text. ToString puts a shallow copy of the snapshot
 * into a message and walks it from the top; each DefineStruct appends to whichever object is
 * current, while nested parts are filled separately and attached afterwards. The order of the
 * calls is therefore the order of the members in the text. Trading records take a detour: another
 * serializer writes the whole record, chosen members are copied across, and code texts and the
 * closing profit are appended last.
 */
#include "extensions/web_data.h"

#include <cassert>
#include <cmath>
#include <cstddef>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kplib/future_record_fields.h"
#include "support/field_mapping.h"
#include "support/field_serializer.h"

namespace DaRar2 {

namespace {

namespace future = kplib::future;

// This message's own code texts: "UNKNOWN" where the record texts say
// "INVALID". A code without an entry is written as "".
const FieldMapping<future::Direction> kDirectionTexts{
    {future::Direction::BUY, "BUY"},
    {future::Direction::SELL, "SELL"},
    {future::Direction::INVALID, "UNKNOWN"},
};
// CLOSEYESTERDAY has no entry, so a trade with that offset is written with "offset":"".
const FieldMapping<future::Offset> kOffsetTexts{
    {future::Offset::OPEN, "OPEN"},
    {future::Offset::CLOSE, "CLOSE"},
    {future::Offset::CLOSETODAY, "CLOSETODAY"},
    {future::Offset::INVALID, "UNKNOWN"},
};
const FieldMapping<future::OrderStatus> kStatusTexts{
    {future::OrderStatus::ALIVE, "ALIVE"},
    {future::OrderStatus::FINISHED, "FINISHED"},
};

// A member of a record object in the message, taken from the member `source`
// (the same name when null) of the record's object as the record serializer
// writes it, so each value is made in one place.
struct Pick {
  const char* name;
  const char* source = nullptr;
};

// Array order is member order in the JSON. close_profit is not among these 22 names because it is
// summed separately and appended after them.
constexpr Pick kPositionPicks[] = {
    {"exchange_id"},          {"instrument_id"},        {"pos_long_his"},       {"pos_long_today"},
    {"pos_short_his"},        {"pos_short_today"},      {"open_price_long"},    {"open_price_short"},
    {"open_cost_long"},       {"open_cost_short"},      {"position_price_long"}, {"position_price_short"},
    {"position_cost_long"},   {"position_cost_short"},  {"float_profit_long"},  {"float_profit_short"},
    {"float_profit"},         {"position_profit_long"}, {"position_profit_short"}, {"position_profit"},
    {"pos_long"},             {"pos_short"},
};

constexpr Pick kOrderPicks[] = {
    {"order_id"},     {"exchange_order_id"}, {"exchange_id"},      {"instrument_id"}, {"volume_orign"},
    {"volume_left"},  {"limit_price"},       {"insert_date_time"}, {"last_msg"},
};

// exchange_trade_id is read twice, so the message carries the same value under trade_id and under
// its own name.
constexpr Pick kTradePicks[] = {
    {"order_id"},      {"trade_id", "exchange_trade_id"}, {"exchange_trade_id"}, {"exchange_id"},
    {"instrument_id"}, {"price"},                         {"volume"},            {"commission"},
    {"trade_date_time"},
};

// What WritePicks does with a double that is NaN or infinite: drop the member, or keep its name
// with a null value.
enum class NonFinite { kLeaveOut, kNull };

// Serializes the complete record into a temporary document, then copies the picked members in
// table order. N is deduced from the table, so a longer table needs no other change here.
template <class R, std::size_t N>
void WritePicks(WebDataSerializer& out, const R& record, const Pick (&picks)[N], NonFinite non_finite) {
  FieldSerializer full;
  full.DefineStruct(record);
  const rapidjson::Value& object = full.document();
  for (const Pick& pick : picks) {
    const auto it = object.FindMember(pick.source != nullptr ? pick.source : pick.name);
    // A name the record serializer does not write stops a debug build here; with NDEBUG the assert
    // vanishes and the next line skips that member.
    assert(it != object.MemberEnd());
    if (it == object.MemberEnd()) continue;
    // IsDouble has to be tested first, since GetDouble may not be called on a string. Integers and
    // strings fall through to the plain copy.
    if (it->value.IsDouble() && !std::isfinite(it->value.GetDouble())) {
      if (non_finite == NonFinite::kNull) out.AddNumber(it->value.GetDouble(), pick.name);
      continue;
    }
    // The copy draws on the target's allocator because `full` is destroyed when this function
    // returns.
    rapidjson::Value copy(it->value, out.allocator());
    out.AddValue(copy, pick.name);
  }
}

}  // namespace

// Built from the inside out, since each pointer is moved into its parent map and is empty
// afterwards.
WebData::WebData(const std::string& account_key)
    : action(std::make_shared<Action>()), backtest(std::make_shared<WebBacktest>()) {
  auto funds = std::make_shared<WebAccount>();
  // This node is not read when the message is written; what the "CNY" object contains depends on
  // `stat` alone.
  funds->account = std::make_shared<kplib::ContentNode<future::Account>>();
  funds->stat = std::make_shared<ProfitReport>();
  auto entry = std::make_shared<WebTrade>();
  entry->accounts.emplace("CNY", std::move(funds));
  trade.emplace(account_key, std::move(entry));
}

std::string WebData::ToString() const {
  // Copying *this copies the maps and pointers but not the parts behind them.
  const RtnData message{"rtn_data", {*this}};
  WebDataSerializer serializer;
  serializer.AddItem(message.aid, "aid");
  rapidjson::Value data;
  serializer.ProcessSeq(message.data, data);
  serializer.AddValue(data, "data");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The default writer gives up at a NaN or an infinity and would leave the text cut short, so
  // doubles are screened before they enter the document.
  serializer.document().Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The name is copied into the document, and `json` is left null by the move. No check is made for
// an existing member of that name, which the repeated names of Subscribed rely on.
void WebDataSerializer::AddValue(rapidjson::Value& json, const char* name) {
  current()->AddMember(rapidjson::Value(name, allocator()), json, allocator());
}

void WebDataSerializer::AddNumber(double value, const char* name) {
  // The plain JSON writer has no token for NaN or the infinities.
  if (std::isfinite(value)) {
    AddItem(value, name);
  } else {
    rapidjson::Value null;
    AddValue(null, name);
  }
}

void WebDataSerializer::DefineStruct(const WebData& snapshot) {
  AddItem(snapshot.changed, "changed");
  AddProcessed(snapshot.action, "action");
  AddProcessed(snapshot.trade, "trade");
  // A vector goes through ProcessSeq by hand because AddProcessed calls Process, which takes only
  // maps and pointers.
  rapidjson::Value subscribed;
  ProcessSeq(snapshot.subscribed, subscribed);
  AddValue(subscribed, "subscribed");
  AddProcessed(snapshot.backtest, "_zvsdk_backtest");
  AddProcessed(snapshot.snapshots, "snapshots");
}

void WebDataSerializer::DefineStruct(const Action& action) {
  AddItem(action.mode, "mode");
  AddItem(action.md_url_status, "md_url_status");
  AddItem(action.td_url_status, "td_url_status");
  AddItem(action.user_name, "user_name");
  AddItem(action.account_id, "account_id");
  AddItem(action.account_key, "account_key");
  AddItem(action.broker_id, "broker_id");
  AddItem(action.file_path, "file_path");
  AddItem(action.file_name, "file_name");
}

// The member names repeat: one "symbol" per quote symbol, then a "symbol" and
// a "dur_nano" per series entry.
void WebDataSerializer::DefineStruct(const Subscribed& subscribed) {
  for (const std::string& symbol : subscribed.quote_symbols) AddItem(symbol, "symbol");
  // Looping over addresses avoids copying the two vectors; entries of series_a come before those
  // of series_b.
  for (const auto* series : {&subscribed.series_a, &subscribed.series_b}) {
    for (const SeriesSubscription& entry : *series) {
      AddItem(entry.symbol, "symbol");
      AddItem(entry.dur_nano, "dur_nano");
    }
  }
}

void WebDataSerializer::DefineStruct(const WebTrade& trade) {
  AddProcessed(trade.accounts, "accounts");
  // An empty record table leaves no member at all, whereas an empty `accounts` map is still
  // written as {}.
  if (!trade.positions.empty()) AddProcessed(trade.positions, "positions");
  if (!trade.orders.empty()) AddProcessed(trade.orders, "orders");
  if (!trade.trades.empty()) AddProcessed(trade.trades, "trades");
}

void WebDataSerializer::DefineStruct(const WebAccount& funds) {
  // FillObject has already made the value an object, so returning early yields {} and not null.
  if (!funds.stat || !funds.stat->generated) return;
  AddProcessed(funds.stat, "_zvsdk_stat");
}

// The report's count of funds snapshots and its generated flag stay out.
void WebDataSerializer::DefineStruct(const ProfitReport& report) {
  // The volume counts are doubles too: 3 is written as 3.0.
  AddNumber(report.annual_yield, "annual_yield");
  AddNumber(report.balance, "balance");
  AddNumber(report.init_balance, "init_balance");
  AddNumber(report.loss_value, "loss_value");
  AddNumber(report.loss_volumes, "loss_volumes");
  AddNumber(report.max_drawdown, "max_drawdown");
  AddNumber(report.profit_loss_ratio, "profit_loss_ratio");
  AddNumber(report.profit_value, "profit_value");
  AddNumber(report.profit_volumes, "profit_volumes");
  AddNumber(report.ror, "ror");
  AddNumber(report.sharpe_ratio, "sharpe_ratio");
  AddNumber(report.winning_rate, "winning_rate");
  AddItem(report.darar2_punchline, "darar2_punchline");
}

void WebDataSerializer::DefineStruct(const WebBacktest& backtest) {
  AddItem(backtest.start_dt, "start_dt");
  AddItem(backtest.end_dt, "end_dt");
  AddItem(backtest.current_dt, "current_dt");
}

void WebDataSerializer::DefineStruct(const future::Position& record) {
  WritePicks(*this, record, kPositionPicks, NonFinite::kLeaveOut);
  // Added in block order, so a NaN in any block leaves the sum out.
  const double close_profit =
      future::Read(record, future::Amount{future::Blocks::kAll, &future::SubPosition::close_profit});
  // Leaving the sum out, not writing null, matches the kLeaveOut choice for the picked members.
  if (std::isfinite(close_profit)) AddItem(close_profit, "close_profit");
}

void WebDataSerializer::DefineStruct(const future::Order& record) {
  WritePicks(*this, record, kOrderPicks, NonFinite::kNull);
  // The codes are absent from kOrderPicks and added here, so that this message's texts are used
  // and not those of the record serializer.
  AddItemEnum(record.direction, "direction", kDirectionTexts);
  AddItemEnum(record.offset, "offset", kOffsetTexts);
  AddItemEnum(record.status, "status", kStatusTexts);
}

void WebDataSerializer::DefineStruct(const future::Trade& record) {
  WritePicks(*this, record, kTradePicks, NonFinite::kNull);
  AddItemEnum(record.direction, "direction", kDirectionTexts);
  AddItemEnum(record.offset, "offset", kOffsetTexts);
}

}  // namespace DaRar2
