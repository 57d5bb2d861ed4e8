/*
 * Turns one fill, or the funds of several accounts at one time, into compact JSON text. Both
 * functions stream straight into a buffer of their own, so the order of the calls is the order of
 * the fields, and a Key must be followed by exactly one value. The helpers above them write a key
 * with its value or map an enum to the name the reader expects. Nothing is shared between calls.
 */
#include "core/history_texts.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kplib::core {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// Passes the length along, so a zero byte inside the value doesn't end it early.
void Text(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The writer's flag lets a NaN or an infinity through as a bare word; without it Double would fail
// and leave the key without a value.
void Number(Writer& w, const char* key, double value) {
  w.Key(key);
  w.Double(value);
}

const char* DirectionText(future::Direction d) { return d == future::Direction::SELL ? "kSell" : "kBuy"; }

// Whatever is neither OPEN nor CLOSETODAY reads as a plain close, a later enumerator included.
const char* OffsetText(future::Offset o) {
  switch (o) {
    case future::Offset::OPEN:
      return "kOpen";
    case future::Offset::CLOSETODAY:
      return "kCloseToday";
    default:
      return "kClose";
  }
}

}  // namespace

std::string TradeHistoryText(const future::Trade& trade) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("trade");
  w.StartObject();
  w.Key("seqno");
  w.Int(trade.seqno);
  Text(w, "user_id", trade.user_id);
  Text(w, "exchange_id", trade.exchange_id);
  Text(w, "instrument_id", trade.instrument_id);
  Text(w, "order_id", trade.order_id);
  Text(w, "exchange_trade_id", trade.exchange_trade_id);
  w.Key("direction");
  w.String(DirectionText(trade.direction));
  w.Key("offset");
  w.String(OffsetText(trade.offset));
  w.Key("volume");
  w.Int(trade.volume);
  Number(w, "price", trade.price);
  w.Key("trade_date_time");
  // Nanoseconds since the epoch, about 1.7e18, are beyond the 2^53 up to which a double holds
  // every integer.
  w.Int64(trade.trade_date_time);
  Number(w, "commission", trade.commission);
  w.EndObject();
  w.EndObject();
  // Control characters are escaped on writing, so no zero byte in the buffer cuts this copy short.
  return buffer.GetString();
}

// An empty map still gives a complete text, with "snaps":{}. Accounts come out in key order, the
// map's own.
std::string FundsHistoryText(std::int64_t datetime, const std::map<std::string, future::Account>& funds) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.StartObject();
  w.Key("datetime");
  w.Int64(datetime);
  w.Key("snaps");
  w.StartObject();
  for (const auto& [key, a] : funds) {
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    w.StartObject();
    w.Key("account");
    w.StartObject();
    Text(w, "user_id", a.user_id);
    Text(w, "currency", a.currency);
    Number(w, "pre_balance", a.pre_balance);
    Number(w, "deposit", a.deposit);
    Number(w, "withdraw", a.withdraw);
    Number(w, "close_profit", a.close_profit);
    Number(w, "commission", a.commission);
    Number(w, "premium", a.premium);
    Number(w, "position_profit", a.position_profit);
    Number(w, "float_profit", a.float_profit);
    Number(w, "balance", a.balance);
    Number(w, "margin", a.margin);
    Number(w, "frozen_margin", a.frozen_margin);
    Number(w, "frozen_commission", a.frozen_commission);
    Number(w, "frozen_premium", a.frozen_premium);
    Number(w, "available", a.available);
    Number(w, "risk_ratio", a.risk_ratio);
    // The one field here whose name in the text differs from the record's.
    Number(w, "option_market_value", a.market_value);
    w.EndObject();
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  return buffer.GetString();
}

}  // namespace kplib::core
