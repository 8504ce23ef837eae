#include "audio_ducking/audio_ducking.h"

namespace sorvel_desktop_lib::audio_ducking {

Status audio_ducking_apply(AppHandle&, DuckingState&, float) {
  return err("audio ducking: not available in this build yet");
}
Status audio_ducking_restore(AppHandle&, DuckingState&) { return ok_status(); }
void repair_at_start(AppHandle&) {}
void restore_at_exit(AppHandle&, DuckingState&) {}

}  // namespace sorvel_desktop_lib::audio_ducking
