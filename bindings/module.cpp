#include <pybind11/pybind11.h>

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
  DaRar2::RegisterTrade(m);
  DaRar2::RegisterAccount(m);
  DaRar2::RegisterPosition(m);
  DaRar2::RegisterSecurityAccount(m);
  DaRar2::RegisterSecurityPosition(m);
  DaRar2::RegisterSecuritiesOrder(m);
  DaRar2::RegisterSecuritiesTrade(m);

  // Then, in this order: ZvAuth, ind, zvdatetime, indfunc, ZvApi.

  m.attr("__version__") = "2.0.1";
}
