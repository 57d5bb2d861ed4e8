#pragma once

// An account's trading-unit setting: off (unit 0, no path) or on with a
// default unit 1 to 99 and the path of the unit database the core keeps.

#include <string>

namespace DaRar2 {

class TradingUnit {
 public:
  TradingUnit() = default;

  // Turns trading units on with `unit_id` as the default: throws
  // std::invalid_argument outside 1 to 99 (nothing changed); creates
  // ".darar2/data" below the executable's directory and sets the path of
  // "trade_unit.db" there. A directory that cannot be made throws the
  // file-system error, the default already set and the path still empty.
  void EnableTradingUnit(int unit_id);

  int GetDefaultUnitID() const { return default_unit_id_; }
  bool IsEnable() const { return default_unit_id_ != 0; }
  std::string GetTradeUnitPath() const { return path_; }

 private:
  int default_unit_id_ = 0;
  std::string path_;
};

}  // namespace DaRar2
