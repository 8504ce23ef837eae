// "window|..." commands: the read-only queries of a window and the requests
// our pages need (show, hide, set_focus, set_position,
// set_ignore_cursor_events, set_interactive_region). Positions and sizes are
// physical pixels, except the interactive region, which is logical pixels of
// the window like the page's CSS pixels.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::window {

void register_window_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::window
