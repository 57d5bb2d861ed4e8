/*
 * Exposes TradingStatus to Python as a class with two read-only properties and no constructor. An
 * object built by `__new__` alone raises a TypeError carrying kStatusesFromZvApi before a getter
 * can read it.
 */
#include <memory>
#include <string>

#include "bindings/records.h"
#include "bindings/unmade.h"
#include "extensions/trading_status.h"

namespace DaRar2 {
inline constexpr char kStatusesFromZvApi[] = "TradingStatus objects come from ZvApi.get_trading_status";
}  // namespace DaRar2

// Must precede RegisterTradingStatus: Class<TradingStatus> asserts at compile time that the caster
// of its type refuses unmade objects.
template <>
class pybind11::detail::type_caster<::TradingStatus>
    : public DaRar2::RefusingUnmadeValue<::TradingStatus, DaRar2::kStatusesFromZvApi> {};

namespace py = pybind11;

namespace DaRar2 {

namespace {

constexpr char kTradeStatusDoc[] = R"(交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.

* AUCTIONORDERING: 集合竞价报单, 可以报单, 但报单不会立即成交, 而是参与集合竞价撮合
* CONTINOUS: 连续交易, 即主要的交易时段
* NOTRADING: 非交易时段, 例如午间休市、收盘之后或集合竞价撮合期间, 不接受报单)";

}  // namespace

void RegisterTradingStatus(py::module_& scope) {
  // Shared with the trading-status client, which changes the record in place.
  Class<TradingStatus, std::shared_ptr<TradingStatus>> cls(scope, "TradingStatus");
  // Read from the shared record on each access, so a later read shows what the client has changed
  // meanwhile.
  cls.def_property_readonly(
      "symbol", [](const TradingStatus& status) { return status.symbol; }, "合约代码");
  cls.def_property_readonly(
      "trade_status", [](const TradingStatus& status) { return status.trade_status; }, kTradeStatusDoc);
}

}  // namespace DaRar2
