#pragma once

// For the broker's tests and benchmark only. They make commands but never
// write them as JSON; the JSON writer is another unit of the core, so the
// command vtables made here refer to it weakly and link whether or not that
// unit is in the library.

#include <string>

#include "kplib/commands.h"

namespace kplib {
#define DARAR2_WEAK_JSON(Command) std::string CommandToJson(Command& command) __attribute__((weak));
DARAR2_WEAK_JSON(md::SubscribeQuote)
DARAR2_WEAK_JSON(future::ReqLogin)
DARAR2_WEAK_JSON(future::InsertOrder)
DARAR2_WEAK_JSON(future::CancelOrder)
DARAR2_WEAK_JSON(future::ConfirmSettlementInfo)
DARAR2_WEAK_JSON(future::TransferMoney)
DARAR2_WEAK_JSON(future::QueryMarginRate)
DARAR2_WEAK_JSON(future::SetMarginRate)
DARAR2_WEAK_JSON(future::SetCommissionRate)
#undef DARAR2_WEAK_JSON
}  // namespace kplib
