// "window|..." commands: the read-only queries of a window and the five
// requests our pages need (show, hide, set_focus, set_position,
// set_ignore_cursor_events). Positions and sizes are physical pixels.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::window {

void register_window_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::window
