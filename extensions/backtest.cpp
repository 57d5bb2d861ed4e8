#include "extensions/backtest.h"

namespace DaRar2 {

BackTest::BackTest(TimePoint start, TimePoint end)
    : service_(kplib::md::BackTestService::Create(start.time_since_epoch().count(), end.time_since_epoch().count())) {}

}  // namespace DaRar2
