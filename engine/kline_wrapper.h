#pragma once

// A K-line window of one symbol and bar duration, refreshed by every
// wait_update.

class KlineWrapper {
 public:
  // Rebuilds the window for the newest bar of its series.
  void RunOnce() {}
};
