#pragma once

#include "core/json.h"
#include "core/result.h"
#include "lib/app.h"

namespace sorvel_desktop_lib::focused_app {

// {bundleId, exeName, windowTitle, focusedUrl} or null.
Result<Json> platform_get_focused_app(AppHandle& app);

}  // namespace sorvel_desktop_lib::focused_app
