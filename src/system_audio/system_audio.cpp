#include "system_audio/system_audio.h"

namespace sorvel_desktop_lib::system_audio {

Status system_audio_start() { return err(kUnsupported); }

Status system_audio_stop(SystemAudioState& state) {
  std::optional<std::function<void()>> stop;
  auto taken = state.slot.with([&](SystemAudioSlot& slot) -> Status {
    stop = std::move(slot.stop);
    slot.stop.reset();
    return ok_status();
  });
  if (taken && stop && *stop) (*stop)();
  return taken;
}

}  // namespace sorvel_desktop_lib::system_audio
