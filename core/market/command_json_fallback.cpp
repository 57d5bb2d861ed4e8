// The command field definitions are not in this tree yet, but the market's
// tests and benchmark build market-data commands, whose virtual ToJson names
// them. These weak stand-ins fill the gap; the real definitions, strong, take
// their place as soon as they are linked into the same library, so this file
// can go then. Nothing in the market calls them.

#include <string>

#include "kplib/commands.h"

namespace kplib {

#define DARAR2_STAND_IN __attribute__((weak))

DARAR2_STAND_IN std::string CommandToJson(md::SubscribeObjectInfo&) { return {}; }
DARAR2_STAND_IN std::string CommandToJson(md::SubscribeOptionsByUnderlyingSymbol&) { return {}; }
DARAR2_STAND_IN std::string CommandToJson(md::SubscribeQuote&) { return {}; }
DARAR2_STAND_IN std::string CommandToJson(md::SubscribeChartLatest&) { return {}; }
DARAR2_STAND_IN std::string CommandToJson(future::CancelOrder&) { return {}; }

#undef DARAR2_STAND_IN

}  // namespace kplib
