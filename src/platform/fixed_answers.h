// Questions other systems answer at run time that this platform always
// answers the same way (no microphone or accessibility prompt on Linux, no
// system-audio capture). Kept free of the rest of the core so the Windows
// body compiles on its own.
#pragma once

namespace sorvel_desktop_lib::platform {

struct FixedAnswers {
  const char* microphone_permission;    // "granted", "denied" or "not_determined"
  const char* system_audio_permission;  // the same
  const char* system_audio_unsupported; // why system audio cannot start, or null when it can
  bool secure_field;                    // whether the focused field is a password field
  bool accessibility_granted;
};

const FixedAnswers& fixed_answers();

}  // namespace sorvel_desktop_lib::platform
