/*
 * Turns two time points into the replay service a BackTest keeps.
 */
#include "extensions/backtest.h"

namespace DaRar2 {

// If Create throws, no BackTest object exists.
BackTest::BackTest(TimePoint start, TimePoint end, kplib::md::Bound start_kind, kplib::md::Bound end_kind)
    : service_(kplib::md::BackTestService::Create(start.time_since_epoch().count(), end.time_since_epoch().count(),
                                                  start_kind, end_kind)) {}

}  // namespace DaRar2
