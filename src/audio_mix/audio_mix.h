#pragma once

#include "core/result.h"
#include "core/state_lock.h"
#include "microphone/microphone.h"
#include "shell/handle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace sorvel_desktop_lib::audio_mix {

class Mix;  // a running mix: its microphone worker and its framing thread

struct MixSlot {
  std::shared_ptr<Mix> mix;
};

struct AudioMixState {
  PoisonableLock<MixSlot> slot{"audio mix state"};
};

// One mix frame: 1600 samples of 16 kHz mono, 100 ms.
inline constexpr std::size_t kFrameSamples = 1600;

// Cuts 16-bit little-endian bytes into whole frames; an odd trailing byte of
// a vector and a partial last frame never go out.
class Framer {
 public:
  // Appends one vector's samples and calls `emit` with each full frame's bytes.
  void push(std::span<const std::uint8_t> bytes, const std::function<void(std::span<const std::uint8_t>)>& emit);
  std::size_t buffered() const { return samples_.size() - head_; }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t head_ = 0;
  std::vector<std::uint8_t> frame_;
};

// UI-thread commands. The mix's worker takes its device, mute flag and clock
// from the microphone's state.
Status start_capture_mix(ShellHandle& app, AudioMixState& state, microphone::MicrophoneState& mic,
                         bool microphone_only);
Status stop_capture_mix(AudioMixState& state);

}  // namespace sorvel_desktop_lib::audio_mix
