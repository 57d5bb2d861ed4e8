/*
 * Checks an account's default trading unit, then prepares the unit database's folder.
 */
#include "accounts/trading_unit.h"

#include <filesystem>
#include <stdexcept>

#include "support/common.h"

namespace DaRar2 {

void TradingUnit::EnableTradingUnit(int unit_id) {
  if (unit_id < 1 || unit_id > 99) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  default_unit_id_ = unit_id;
  const std::filesystem::path dir = exe_path() / ".darar2/data";
  // An existing directory is no error, so enabling again works.
  std::filesystem::create_directories(dir);
  path_ = (dir / "trade_unit.db").string();
}

}  // namespace DaRar2
