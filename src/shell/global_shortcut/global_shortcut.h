// System-wide key combinations with press and release events, over the
// platform's key grabs (platform/key_grabs.h).
#pragma once

#include "core/result.h"
#include "platform/key_grabs.h"
#include "shell/commands/facility.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::global_shortcut {

// A combination such as "Alt+D", "CmdOrCtrl+Shift+Space" or "F9".
struct Combo {
  unsigned modifiers = 0;  // platform::key_modifier bits
  std::string key;         // the platform's key name: "D", "Space", "F9"
  std::string normalized;  // "Alt+D"
};
Result<Combo> parse_combo(std::string_view text);

// "global-shortcut|register" {shortcuts, handler: channel, heldWith?}: with
// heldWith (a combination), a press also counts under any of its modifiers,
// as when Escape is pressed while Alt+D is still held.
// "global-shortcut|unregister" {shortcuts},
// "global-shortcut|unregister_all", "global-shortcut|is_registered" {shortcut},
// "global-shortcut|is_available" {shortcut}: false when another program has taken it.
void register_global_shortcut_facility(FacilityRegistry& registry);
// Gives `app` shortcuts over grabs the factory opens, now, instead of the
// system's (tests); before the first call of the facility.
using KeyGrabsFactory =
    std::function<std::unique_ptr<platform::KeyGrabs>(std::function<void(const platform::KeyGrabEvent&)>)>;
void use_key_grabs(ShellHandle& app, const KeyGrabsFactory& open);

}  // namespace sorvel_desktop_lib::shell::global_shortcut
