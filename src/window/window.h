#pragma once

#include "core/result.h"
#include "lib/app.h"

namespace sorvel_desktop_lib::window {

// No dock on this platform.
Status window_set_dock_icon_visible(AppHandle& app, bool visible);

}  // namespace sorvel_desktop_lib::window
