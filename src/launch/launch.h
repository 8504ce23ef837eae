#pragma once

#include "core/result.h"
#include "lib/app.h"

namespace sorvel_desktop_lib::launch {

Status launch_set(AppHandle& app, bool enabled);
Result<bool> launch_is_enabled(AppHandle& app);

}  // namespace sorvel_desktop_lib::launch
