#pragma once

#include "core/result.h"
#include "core/state_lock.h"

namespace sorvel_desktop_lib::mic_watcher {

struct WatcherSlot {
  bool running = false;
};

struct MicWatcherState {
  PoisonableLock<WatcherSlot> slot{"mic watcher state"};
};

// No watcher exists on this platform: takes the lock and starts nothing.
Status mic_watcher_set_enabled(MicWatcherState& state, bool enabled);

}  // namespace sorvel_desktop_lib::mic_watcher
