#include "audio_mix/audio_mix.h"

namespace sorvel_desktop_lib::audio_mix {

class Mix {};

Status start_capture_mix(AppHandle&, bool) {
  return err("capture mix: not available in this build yet");
}

Status stop_capture_mix(AppHandle&) { return ok_status(); }

}  // namespace sorvel_desktop_lib::audio_mix
