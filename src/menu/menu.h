#pragma once

#include "core/result.h"
#include "lib/app.h"

namespace sorvel_desktop_lib::menu {

// Setup hook step: build and attach the application menu.
Status setup_app_menu(AppHandle& app);

}  // namespace sorvel_desktop_lib::menu
