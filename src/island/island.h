#pragma once

#include "core/json.h"
#include "core/result.h"
#include "lib/app.h"

namespace sorvel_desktop_lib::island {

Result<Json> island_metrics(AppHandle& app);
Status island_pin_to_screen_top(AppHandle& app, double top_offset);
// Setup hook step: click-through, non-activating topmost tool window.
Status setup_island_window(AppHandle& app);

}  // namespace sorvel_desktop_lib::island
