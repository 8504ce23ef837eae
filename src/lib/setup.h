// The start-up hook and the lifecycle reactions that run on the main thread.
#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib {

// Runs the set-up steps in order; an error stops start-up.
Status setup_app(AppHandle& app);

// The fatal start-up text for an error the hook returned.
std::string setup_failure_text(std::string_view hook_error);

// Closing "main": into the tray when a tray host shows our icon, else
// iconified, so the window stays reachable from the task bar.
void hide_main_window(AppHandle& app);

// What a close request does while no page takes it (the host's default).
void close_window(AppHandle& app, std::string_view label);

// A window another program destroyed was made again: what set-up did to it
// is done again.
void window_remade(AppHandle& app, std::string_view label);

// A second launch handed over `args` (program path first).
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Every quit path ends here: restores a ducked volume, ignoring failures.
void handle_exit(AppHandle& app);

}  // namespace sorvel_desktop_lib
