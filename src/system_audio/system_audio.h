#pragma once

#include "core/result.h"
#include "core/state_lock.h"

#include <functional>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::system_audio {

// Exactly what the page classifies as "unsupported_os".
inline constexpr char kUnsupported[] = "unsupported: system audio capture is macOS only";

struct SystemAudioSlot {
  // Tells a background capture to end; nothing fills it on this platform.
  std::optional<std::function<void()>> stop;
};

struct SystemAudioState {
  PoisonableLock<SystemAudioSlot> slot{"system audio state"};
};

// Always the unsupported text; the state is not touched.
Status system_audio_start();
// Null, or the poison text.
Status system_audio_stop(SystemAudioState& state);
// There is no screen-audio permission to ask for here.
inline std::string system_audio_permission() { return "denied"; }

}  // namespace sorvel_desktop_lib::system_audio
