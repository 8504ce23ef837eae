/*
 * Disabling takes the stored stop function out and calls it; enabling changes nothing.
 */
#include "mic_watcher/mic_watcher.h"

namespace sorvel_desktop_lib::mic_watcher {

Status mic_watcher_set_enabled(MicWatcherState& state, bool enabled) {
  std::optional<std::function<void()>> stop;
  auto taken = state.slot.with([&](WatcherSlot& slot) -> Status {
    if (!enabled) {
      stop = std::move(slot.stop);
      // A moved-from optional still holds a value, so it is cleared explicitly.
      slot.stop.reset();
    }
    return ok_status();
  });
  // Called after the lock's scope, so stopping does not hold up other callers.
  if (taken && stop && *stop) (*stop)();
  return taken;
}

}  // namespace sorvel_desktop_lib::mic_watcher
