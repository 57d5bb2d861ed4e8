#pragma once

// The engine's refresh of its windows after a core step that brought
// something. A window refreshes only when its series changed since its last
// refresh here (the series entry's change_counter tells), so a step costs the
// windows whose series moved, not every window.

#include "engine/kline_wrapper.h"
#include "engine/tick_wrapper.h"

namespace DaRar2 {

// Slides the window when its series changed since the last call (or it has
// no series yet, when sliding does nothing); else leaves it as it is, as a
// slide that found nothing new would.
void RefreshWindow(TickWrapper& window);

// Rebuilds the window when its series changed since the last call (or it has
// no series yet); else MarkUnchanged, so the step reports no change twice.
void RefreshWindow(KlineWrapper& window);

}  // namespace DaRar2
