// The six managed states, registered once in this order and shared for the
// life of the process.
#pragma once

#include "audio_ducking/audio_ducking.h"
#include "audio_mix/audio_mix.h"
#include "hold_listener/hold_listener.h"
#include "mic_watcher/mic_watcher.h"
#include "microphone/microphone.h"
#include "system_audio/system_audio.h"

namespace sorvel_desktop_lib {

struct ManagedStates {
  microphone::MicrophoneState microphone;
  system_audio::SystemAudioState system_audio;
  audio_mix::AudioMixState audio_mix;
  mic_watcher::MicWatcherState mic_watcher;
  hold_listener::HoldListenerState hold_listener;
  audio_ducking::DuckingState ducking;
};

}  // namespace sorvel_desktop_lib
