#include "system_audio/system_audio.h"

namespace sorvel_desktop_lib::system_audio {

Status system_audio_stop(SystemAudioState& state) {
  return state.slot.with([](SystemAudioSlot& slot) -> Status {
    slot.capturing = false;
    return ok_status();
  });
}

}  // namespace sorvel_desktop_lib::system_audio
