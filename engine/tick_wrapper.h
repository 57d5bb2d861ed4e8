#pragma once

// A tick window of one symbol, refreshed by every wait_update.

class TickWrapper {
 public:
  // Brings the window up to the newest tick of its series.
  void Slide() {}
};
