#pragma once

#include "core/result.h"
#include "core/state_lock.h"
#include "lib/app.h"

#include <memory>

namespace sorvel_desktop_lib::audio_mix {

class Mix;  // defined by the audio_mix module

struct MixSlot {
  std::shared_ptr<Mix> mix;
};

struct AudioMixState {
  PoisonableLock<MixSlot> slot{"audio mix state"};
};

// UI-thread commands.
Status start_capture_mix(AppHandle& app, bool microphone_only);
Status stop_capture_mix(AppHandle& app);

}  // namespace sorvel_desktop_lib::audio_mix
