#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <string>

namespace sorvel_desktop_lib::tray {

Status tray_set_title(AppHandle& app, const std::string& title);
Status tray_set_recording(AppHandle& app, bool recording);
Status tray_set_capture_menu(AppHandle& app, bool active, bool muted);
// Setup hook step: tray icon "main" with its menu.
Status create_tray(AppHandle& app);

}  // namespace sorvel_desktop_lib::tray
