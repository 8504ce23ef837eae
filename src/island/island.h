#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/handle.h"
#include "platform/island_window.h"

#include <functional>
#include <memory>

namespace sorvel_desktop_lib::island {

Result<Json> island_metrics(ShellHandle& app);
Status island_pin_to_screen_top(ShellHandle& app, double top_offset);
// Setup hook step: click-through, non-activating topmost tool window.
Status setup_island_window(ShellHandle& app);

// The `island_metrics` answer for one reading: a monitor is active when its
// work area equals the reference.
Json screens_json(const platform::ScreenReading& reading);

// Adds the non-activating tool-window styles and checks that the window
// system kept both before refreshing it.
Status apply_island_window_styles(platform::WindowStyles& styles);

// What set-up asks of the shell and the window system, replaceable in tests.
struct IslandSetupPort {
  std::function<bool()> window_exists;
  std::function<Status(bool ignore)> set_ignore_cursor_events;
  std::function<Status(bool focusable)> set_focusable;
  // Null when the shell has no native window for the island.
  std::function<std::unique_ptr<platform::WindowStyles>()> styles;
};
Status setup_island_window_with(const IslandSetupPort& port);

}  // namespace sorvel_desktop_lib::island
