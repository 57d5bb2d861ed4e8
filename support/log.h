#pragma once

// The module's own logger.

#include "support/jotlog.h"

namespace DaRar2 {

// A copy of the jotlog root logger taken when the module is loaded (context
// added to the root later does not reach it). The engine writes its records
// through it and hands it to the core and the trading-status client, which
// keep references: it lives as long as the module.
extern jotlog::Logger logger;

}  // namespace DaRar2
