#pragma once

#include "core/result.h"
#include "core/state_lock.h"

namespace sorvel_desktop_lib::system_audio {

struct SystemAudioSlot {
  bool capturing = false;
};

struct SystemAudioState {
  PoisonableLock<SystemAudioSlot> slot{"system audio state"};
};

// Answers null, or the poison text.
Status system_audio_stop(SystemAudioState& state);

}  // namespace sorvel_desktop_lib::system_audio
