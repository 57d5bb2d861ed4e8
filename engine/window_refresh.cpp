/*
 * Refreshes a window when its series' change counter differs from the one noted at the last
 * refresh. The counter is noted after the refresh, so one that throws is tried again at the next
 * call.
 */
#include "engine/window_refresh.h"

namespace DaRar2 {
namespace {

template <class Window>
bool SeriesMoved(const Window& window) {
  return !window.series || window.series->change_counter != window.refreshed_at;
}

template <class Window>
void NoteRefreshed(Window& window) {
  if (window.series) window.refreshed_at = window.series->change_counter;
}

}  // namespace

void RefreshWindow(TickWrapper& window) {
  if (!SeriesMoved(window)) return;
  window.Slide();
  NoteRefreshed(window);
}

void RefreshWindow(KlineWrapper& window) {
  if (!SeriesMoved(window)) return window.MarkUnchanged();
  window.RunOnce();
  NoteRefreshed(window);
}

}  // namespace DaRar2
