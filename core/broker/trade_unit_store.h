#pragma once

// The trading-unit database of the local broker: a SQLite file holding, for
// every account and trading unit 1 to 99, the unit's positions and orders as
// they stand. Unit 0 (no unit) is never written. Without a path the store
// keeps no file and every operation does nothing. Several processes may share
// one file: it is kept in write-ahead-log mode, and a connection that meets
// another's write waits for it up to five seconds before it fails.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/zv_api.h"
#include "kplib/future_records.h"

struct sqlite3;

namespace kplib::core {

struct UnitPositionRow {
  std::string user_key;
  std::int32_t unit_id = 0;
  std::string symbol;
  std::int32_t long_his = 0;
  std::int32_t long_today = 0;
  std::int32_t short_his = 0;
  std::int32_t short_today = 0;
  double long_open_price = 0;
  double short_open_price = 0;
};

struct UnitOrderRow {
  std::string user_key;
  std::int32_t unit_id = 0;
  std::string order_id;
  std::string symbol;
  std::int32_t direction = 0;
  std::int32_t offset = 0;
  double limit_price = 0;
  std::int32_t volume_orign = 0;
  std::int32_t volume_left = 0;
  std::int32_t status = 0;
  std::string last_msg;
};

class TradeUnitStore final : public TradeUnitDb {
 public:
  // Opens (creating when missing) the file at `path`; an empty path keeps no
  // file. Throws std::runtime_error naming the path when it cannot be opened.
  explicit TradeUnitStore(const std::string& path);
  ~TradeUnitStore() override;
  TradeUnitStore(const TradeUnitStore&) = delete;
  TradeUnitStore& operator=(const TradeUnitStore&) = delete;

  bool enabled() const { return db_ != nullptr; }

  // Removes the positions and orders of one unit of an account; unit 0 removes
  // every unit of the account.
  void DeleteTradingUnits(const std::string& user_key, int unit_id) override;

  // Writes the position or order as it now stands (a position without lots
  // is removed). Records of unit 0 are ignored.
  void SavePosition(const future::Position& position);
  void SaveOrder(const future::Order& order);

  // What the file holds for an account, ordered by unit and then by symbol or
  // order id.
  std::vector<UnitPositionRow> Positions(const std::string& user_key) const;
  std::vector<UnitOrderRow> Orders(const std::string& user_key) const;

 private:
  class Statement;
  void Exec(const char* sql) const;

  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace kplib::core
