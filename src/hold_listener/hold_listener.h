#pragma once

#include "core/result.h"

#include <mutex>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::hold_listener {

// A plain lock that does not poison.
struct HoldListenerState {
  std::mutex lock;
  bool listening = false;
  std::optional<std::string> armed_combo;
  bool capturing = false;
};

Status hold_listener_arm(HoldListenerState& state, const std::string& combo);
Status hold_listener_disarm(HoldListenerState& state);
Status hold_listener_start_capture(HoldListenerState& state);
Status hold_listener_stop_capture(HoldListenerState& state);

}  // namespace sorvel_desktop_lib::hold_listener
