#include "mic_watcher/mic_watcher.h"

namespace sorvel_desktop_lib::mic_watcher {

Status mic_watcher_set_enabled(MicWatcherState& state, bool) {
  return state.slot.with([](WatcherSlot&) -> Status { return ok_status(); });
}

}  // namespace sorvel_desktop_lib::mic_watcher
