// "window|..." commands: the read-only queries of a window and the requests
// our pages need (show, hide, set_focus, set_position,
// set_ignore_cursor_events, set_interactive_region). Positions and sizes are
// physical pixels, except the interactive region, which is logical pixels of
// the window like the page's CSS pixels.
#pragma once

#include "core/result.h"
#include "shell/commands/facility.h"

#include <string>

namespace sorvel_desktop_lib::shell::window {

void register_window_facility(FacilityRegistry& registry);

// What "window|set_ignore_cursor_events" does, for the modules too: clicks
// fall through the whole of window `label` (`ignore`), or reach it again
// where its interactive region lets them. Main thread.
Status set_ignore_cursor_events(ShellHandle& app, const std::string& label, bool ignore);

}  // namespace sorvel_desktop_lib::shell::window
