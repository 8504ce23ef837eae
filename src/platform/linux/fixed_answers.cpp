#include "platform/fixed_answers.h"

namespace sorvel_desktop_lib::platform {

const FixedAnswers& fixed_answers() {
  static constexpr FixedAnswers kAnswers{
      .microphone_permission = "granted",
      .system_audio_permission = "denied",
      .system_audio_unsupported = "unsupported: system audio capture is macOS only",
      .secure_field = false,
      .accessibility_granted = true,
  };
  return kAnswers;
}

}  // namespace sorvel_desktop_lib::platform
