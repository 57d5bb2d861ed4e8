/*
 * Walks a parsed history document to one object and copies its members into a trade or funds
 * record. An Enter method picks the current value and DefineStruct then reads from it, so they
 * must be called in that order. Lookups pass null along, so a missing level ends in a null current
 * value rather than an error. The snapshot time comes from the root and does not depend on the
 * current value.
 */
#include "extensions/profit_report_parser.h"

namespace DaRar2 {
namespace {

// The history's own texts for the trade's direction and offset, searched in
// ascending code order.
const FieldMapping<kplib::future::Direction> kHistoryDirections = {
    {kplib::future::Direction::BUY, "kBuy"},
    {kplib::future::Direction::SELL, "kSell"},
};
const FieldMapping<kplib::future::Offset> kHistoryOffsets = {
    {kplib::future::Offset::OPEN, "kOpen"},
    {kplib::future::Offset::CLOSE, "kClose"},
    {kplib::future::Offset::CLOSETODAY, "kCloseToday"},
};

}  // namespace

// Null in gives null out, which lets callers chain lookups without checks. The object test comes
// first because FindMember requires an object.
rapidjson::Value* ProfitReportParser::Member(rapidjson::Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  const auto it = object->FindMember(name);
  return it == object->MemberEnd() ? nullptr : &it->value;
}

void ProfitReportParser::EnterTrade() { set_current(Member(&document(), "trade")); }

void ProfitReportParser::EnterFunds(const std::string& account_key) {
  rapidjson::Value* snaps = Member(&document(), "snaps");
  rapidjson::Value* entry = Member(snaps, account_key.c_str());
  rapidjson::Value* account = Member(entry, "account");
  // Member returns a value of any kind, so an account that is, say, a number becomes null here.
  set_current(account != nullptr && account->IsObject() ? account : nullptr);
}

std::int64_t ProfitReportParser::SnapshotTime() {
  const rapidjson::Value* time = Member(&document(), "datetime");
  // A datetime of 5 gives 5, while 5.0 is held as a double and gives 0.
  return time != nullptr && time->IsInt64() ? time->GetInt64() : 0;
}

void ProfitReportParser::DefineStruct(kplib::future::Trade& trade) {
  AddItem(trade.seqno, "seqno");
  AddItem(trade.user_id, "user_id");
  AddItem(trade.exchange_id, "exchange_id");
  AddItem(trade.instrument_id, "instrument_id");
  AddItem(trade.order_id, "order_id");
  AddItem(trade.exchange_trade_id, "exchange_trade_id");
  AddItemEnum(trade.direction, "direction", kHistoryDirections);
  AddItemEnum(trade.offset, "offset", kHistoryOffsets);
  AddItem(trade.volume, "volume");
  AddItem(trade.price, "price");
  AddItem(trade.trade_date_time, "trade_date_time");
  AddItem(trade.commission, "commission");
  // Comes after order_id is read, so that both fields hold the same id.
  trade.order_id_2 = trade.order_id;
}

void ProfitReportParser::DefineStruct(kplib::future::Account& funds) {
  AddItem(funds.user_id, "user_id");
  AddItem(funds.currency, "currency");
  AddItem(funds.pre_balance, "pre_balance");
  AddItem(funds.deposit, "deposit");
  AddItem(funds.withdraw, "withdraw");
  AddItem(funds.close_profit, "close_profit");
  AddItem(funds.commission, "commission");
  AddItem(funds.premium, "premium");
  AddItem(funds.position_profit, "position_profit");
  AddItem(funds.float_profit, "float_profit");
  AddItem(funds.balance, "balance");
  AddItem(funds.margin, "margin");
  AddItem(funds.frozen_margin, "frozen_margin");
  AddItem(funds.frozen_commission, "frozen_commission");
  AddItem(funds.frozen_premium, "frozen_premium");
  AddItem(funds.available, "available");
  AddItem(funds.risk_ratio, "risk_ratio");
  // The one field here whose name differs from its key in the history.
  AddItem(funds.market_value, "option_market_value");
}

}  // namespace DaRar2
