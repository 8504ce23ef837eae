#pragma once

#include "core/result.h"
#include "core/state_lock.h"

#include <functional>
#include <optional>

namespace sorvel_desktop_lib::mic_watcher {

struct WatcherSlot {
  // Ends a running watcher; no watcher exists on this platform.
  std::optional<std::function<void()>> stop;
};

struct MicWatcherState {
  PoisonableLock<WatcherSlot> slot{"mic watcher state"};
};

// Takes the lock; `enabled` false ends a watcher if one were running. No
// "mic-usage-changed" is ever emitted here.
Status mic_watcher_set_enabled(MicWatcherState& state, bool enabled);

}  // namespace sorvel_desktop_lib::mic_watcher
