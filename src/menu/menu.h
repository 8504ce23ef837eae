#pragma once

#include "core/result.h"
#include "shell/handle.h"
#include "platform/app_menu_bar.h"

#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::menu {

// "Sorvel" (About, Quit with Ctrl+Q) then "Edit" (undo, redo, cut, copy,
// paste, select all). The items only another platform has (services, hide,
// show all) are left out.
std::vector<platform::AppSubmenu> build_app_menu();

// "app:quit" asks the page to quit; every other id (the tray's) is ignored.
void handle_app_menu_event(ShellHandle& app, std::string_view id);

// Setup hook step: the menu on the main window only; the island, an overlay
// without decorations, never gets a bar.
Status setup_app_menu(ShellHandle& app);

}  // namespace sorvel_desktop_lib::menu
