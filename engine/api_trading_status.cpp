#include <memory>
#include <stdexcept>
#include <string>

#include "engine/api_impl.h"
#include "extensions/trading_status.h"
#include "support/common.h"

namespace DaRar2 {

namespace {

constexpr std::int32_t kStatusLimitSeconds = 60;

}  // namespace

std::shared_ptr<TradingStatus> ZvPythonApi::GetTradingStatus(const std::string& symbol) {
  const StepTurn::Hold turn = TakeTurn();
  const std::shared_ptr<kplib::ZvApi> core = Core();
  // A contract not listed yet is refused as every call naming it is; an
  // unknown symbol still waits for a status, as a server would keep it waiting.
  if (!core->GetNodeDb()->Find<kplib::md::Instrument>(symbol)) {
    if (const std::string refusal = SubscribleInstrumens(symbol, "", "", {}, pybind11::none(), pybind11::none());
        !refusal.empty()) {
      throw std::invalid_argument(refusal);
    }
  }
  const std::shared_ptr<TradingStatusWorker> worker = trading_status->ConnectServer();
  worker->SubInstruments(symbol);
  const std::shared_ptr<TradingStatus> record = worker->statuses().at(symbol);
  RunUntilReady(
      core,
      [&worker, &record] {
        worker->RunOnce();
        return !record->trade_status.empty();
      },
      kStatusLimitSeconds);
  return record;
}

}  // namespace DaRar2
