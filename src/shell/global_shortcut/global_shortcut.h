// System-wide key combinations with press and release events (X11 key grabs).
#pragma once

#include "core/result.h"
#include "shell/commands/facility.h"

#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::global_shortcut {

// A combination such as "Alt+D", "CmdOrCtrl+Shift+Space" or "F9".
struct Combo {
  unsigned modifiers = 0;  // X11 modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask)
  unsigned long keysym = 0;
  std::string normalized;  // "Alt+D"
};
Result<Combo> parse_combo(std::string_view text);

// "global-shortcut|register" {shortcuts, handler: channel}, "global-shortcut|unregister" {shortcuts},
// "global-shortcut|unregister_all", "global-shortcut|is_registered" {shortcut}.
void register_global_shortcut_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::global_shortcut
