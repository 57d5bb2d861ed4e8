#include <pybind11/pybind11.h>

#include "bindings/mappings.h"
#include "bindings/records.h"

namespace py = pybind11;

// Classes are registered in a fixed order: a class used in a signature comes
// before the method, so signatures name the Python class, and each mapping
// class follows the record class of its values.
PYBIND11_MODULE(darar2, m) {
  // To come first: ZvMarketMaker; BacktestFinished and ZvBacktest; the account
  // classes; TargetPosTask.

  DaRar2::RegisterQuote(m);
  // TradingStatus registers here, between Quote and Order.
  DaRar2::RegisterOrder(m);
  DaRar2::BindMap<DaRar2::Orders>(m, "Orders");
  DaRar2::RegisterTrade(m);
  DaRar2::BindMap<DaRar2::Trades>(m, "Trades");
  DaRar2::RegisterAccount(m);
  DaRar2::RegisterPosition(m);
  DaRar2::BindMap<DaRar2::Positions>(m, "Positions");
  DaRar2::RegisterSecurityAccount(m);
  DaRar2::RegisterSecurityPosition(m);
  DaRar2::BindMap<DaRar2::SecurityPositions>(m, "SecurityPositions");
  DaRar2::RegisterSecuritiesOrder(m);
  DaRar2::BindMap<DaRar2::SecuritiesOrders>(m, "SecuritiesOrders");
  DaRar2::RegisterSecuritiesTrade(m);
  DaRar2::BindMap<DaRar2::SecuritiesTrades>(m, "SecuritiesTrades");

  // Then, in this order: ZvAuth, ind, zvdatetime, indfunc, ZvApi.

  m.attr("__version__") = "2.0.1";
}
