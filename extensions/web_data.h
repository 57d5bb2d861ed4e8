#pragma once

// The web-GUI snapshot: the status block, each account's trading data (funds
// entries with the backtest figures, positions, orders, trades), the
// subscriptions, the backtest clock and further snapshots of trading data,
// written as one JSON message {"aid":"rtn_data","data":[snapshot]}. Plain
// structures: whoever owns a snapshot fills it; nothing in the engine builds
// or sends one yet. Records are held by their store nodes and read when the
// message is written.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>

#include "extensions/backtest_report.h"
#include "kplib/content_node.h"
#include "kplib/future_records.h"
#include "kplib/node_db.h"
#include "support/serializer.h"

namespace DaRar2 {

// The status block.
struct Action {
  std::string mode;
  bool md_url_status = false;  // market-data connection up
  bool td_url_status = false;  // trade connection up
  std::string user_name;
  std::string account_id;
  std::string account_key;
  std::string broker_id;
  std::string file_path;
  std::string file_name;
};

// One series subscription: a symbol and its bar duration in nanoseconds.
struct SeriesSubscription {
  std::string symbol;
  std::int64_t dur_nano = 0;
};

// The subscriptions. The engine keeps one and adds every quote symbol it
// subscribes (in byte order; it only grows); nothing fills the series lists.
struct Subscribed {
  std::set<std::string> quote_symbols;
  std::vector<SeriesSubscription> series_a;
  std::vector<SeriesSubscription> series_b;
};

// The funds entry of one currency. The message carries only the backtest
// report's figures, and those only once generated.
struct WebAccount {
  std::shared_ptr<const kplib::ContentNode<kplib::future::Account>> account;
  std::shared_ptr<ProfitReport> stat;
};

// The trading data of one account. The record maps have the store tables'
// form; their keys, chosen by the filler, name the records in the message.
struct WebTrade {
  std::map<std::string, std::shared_ptr<WebAccount>> accounts;  // by currency
  kplib::NodeTable<kplib::future::Position> positions;
  kplib::NodeTable<kplib::future::Order> orders;
  kplib::NodeTable<kplib::future::Trade> trades;
};

// The backtest clock, nanoseconds since the epoch.
struct WebBacktest {
  std::int64_t start_dt = 0;
  std::int64_t end_dt = 0;
  std::int64_t current_dt = 0;
};

// One snapshot. A copy shares every pointed-to part with the original.
class WebData {
 public:
  // An empty status block; one trade entry under `account_key` whose funds
  // map holds "CNY": an empty funds node and a report not generated; a
  // backtest clock at 0; no subscriptions or further snapshots.
  explicit WebData(const std::string& account_key);

  // The message {"aid":"rtn_data","data":[this snapshot]} as compact JSON,
  // with the records as their nodes hold them now. Changes nothing; throws
  // nothing of its own.
  std::string ToString() const;

  std::shared_ptr<Action> action;
  std::vector<std::shared_ptr<Subscribed>> subscribed;
  std::map<std::string, std::shared_ptr<WebTrade>> trade;      // by account key
  std::map<std::string, std::shared_ptr<WebTrade>> snapshots;  // keys chosen by the filler
  std::shared_ptr<WebBacktest> backtest;
  bool changed = false;
};

// The message record.
struct RtnData {
  std::string aid;
  std::vector<WebData> data;
};

// Writes the snapshot's parts into the current JSON object (writing only).
// Empty pointers, and record nodes without a `latest` record, are written as
// null. A number that is NaN or infinite is left out of a position object and
// written as null anywhere else, so the message is always strict JSON.
class WebDataSerializer : public ferncodec::Serializer<WebDataSerializer> {
 public:
  void DefineStruct(const WebData& snapshot);
  void DefineStruct(const Action& action);
  void DefineStruct(const Subscribed& subscribed);
  void DefineStruct(const WebTrade& trade);
  void DefineStruct(const WebAccount& funds);
  void DefineStruct(const ProfitReport& report);
  void DefineStruct(const WebBacktest& backtest);
  void DefineStruct(const kplib::future::Position& record);
  void DefineStruct(const kplib::future::Order& record);
  void DefineStruct(const kplib::future::Trade& record);

  // `json` becomes an object with one member per entry, in key order.
  template <class V>
  void Process(const std::map<std::string, V>& map, rapidjson::Value& json);
  // `json` becomes null, or the object of the pointed-to part.
  template <class T>
  void Process(const std::shared_ptr<T>& part, rapidjson::Value& json);
  // `json` becomes null, or the object of the node's `latest` record.
  template <class R>
  void Process(const std::shared_ptr<kplib::ContentNode<R>>& node, rapidjson::Value& json);
  // `json` becomes an array in vector order.
  template <class V>
  void ProcessSeq(const std::vector<V>& items, rapidjson::Value& json);

  // Appends member `name` holding `json` (moved into the document).
  void AddValue(rapidjson::Value& json, const char* name);
  // Appends member `name` holding `part` as Process writes it.
  template <class T>
  void AddProcessed(const T& part, const char* name);
  // Appends member `name` holding `value`, or null when it is not finite.
  void AddNumber(double value, const char* name);

 private:
  // Fills `json` as an object through DefineStruct(part).
  template <class T>
  void FillObject(const T& part, rapidjson::Value& json);
};

template <class T>
void WebDataSerializer::FillObject(const T& part, rapidjson::Value& json) {
  json.SetObject();
  rapidjson::Value* outer = current();
  set_current(&json);
  DefineStruct(part);
  set_current(outer);
}

template <class V>
void WebDataSerializer::Process(const std::map<std::string, V>& map, rapidjson::Value& json) {
  json.SetObject();
  for (const auto& [key, value] : map) {
    rapidjson::Value member;
    Process(value, member);
    json.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator()), member,
                   allocator());
  }
}

template <class T>
void WebDataSerializer::Process(const std::shared_ptr<T>& part, rapidjson::Value& json) {
  if (part) {
    FillObject(*part, json);
  } else {
    json.SetNull();
  }
}

template <class R>
void WebDataSerializer::Process(const std::shared_ptr<kplib::ContentNode<R>>& node, rapidjson::Value& json) {
  // A copy of the slot keeps the record alive while it is written.
  const std::shared_ptr<const R> record = node ? node->latest : nullptr;
  if (record) {
    FillObject(*record, json);
  } else {
    json.SetNull();
  }
}

template <class T>
void WebDataSerializer::AddProcessed(const T& part, const char* name) {
  rapidjson::Value json;
  Process(part, json);
  AddValue(json, name);
}

template <class V>
void WebDataSerializer::ProcessSeq(const std::vector<V>& items, rapidjson::Value& json) {
  json.SetArray();
  for (const V& item : items) {
    rapidjson::Value element;
    if constexpr (std::is_same_v<V, WebData>) {
      FillObject(item, element);
    } else {
      Process(item, element);
    }
    json.PushBack(element, allocator());
  }
}

}  // namespace DaRar2
