// The native hold listener for combinations that cannot be ordinary global
// shortcuts (Fn, modifiers only). A listener can only run on macOS; here the
// commands validate, keep the wanted state consistent and answer
// "unsupported_platform" whenever something would have to listen.
#pragma once

#include "core/result.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::hold_listener {

enum class HoldModifier { fn, meta, ctrl, alt, shift };

struct HoldCombo {
  std::optional<std::string> key;  // the key token exactly as written
  std::set<HoldModifier> modifiers;
  bool operator==(const HoldCombo&) const = default;
};

// A running keyboard listener; none exists on this platform.
struct NativeListener {
  void stop() {}
};

// One plain lock (it does not poison) over the three fields.
struct HoldListenerState {
  std::mutex lock;
  std::optional<NativeListener> listener;
  std::optional<HoldCombo> armed;
  bool capturing = false;
};

// The host's grammar, stricter than the page's: Cmd, Meta, Super and
// CmdOrCtrl are one modifier, a key alone is refused. Errors read
// "invalid_combo:<reason>".
Result<HoldCombo> parse_hold_combo(std::string_view text);

Status hold_listener_arm(HoldListenerState& state, const std::string& combo);
Status hold_listener_disarm(HoldListenerState& state);
Status hold_listener_start_capture(HoldListenerState& state);
Status hold_listener_stop_capture(HoldListenerState& state);

}  // namespace sorvel_desktop_lib::hold_listener
