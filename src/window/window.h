#pragma once

#include "core/result.h"
#include "shell/handle.h"

namespace sorvel_desktop_lib::window {

// No dock on this platform.
Status window_set_dock_icon_visible(ShellHandle& app, bool visible);

// Show, unminimize and focus "main"; a failed step does not stop the next.
void show_main_window(ShellHandle& app);

}  // namespace sorvel_desktop_lib::window
