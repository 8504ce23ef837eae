#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/handle.h"
#include "platform/foreground_window.h"

#include <string>
#include <string_view>

namespace sorvel_desktop_lib::focused_app {

// {bundleId, exeName, windowTitle, focusedUrl} in that order, or null; never an error.
// bundleId is the window's class where the window system has one (X11), else
// the executable's path.
Result<Json> platform_get_focused_app(ShellHandle& app);

// The longest title kept, in UTF-16 units: what a 512-unit buffer holds.
constexpr std::size_t kTitleUnits = 511;

// The record for one window, its fields in the documented order.
Json focused_app_record(const platform::ForegroundWindow& window);
// The first kTitleUnits units as UTF-8; a pair cut in two becomes U+FFFD.
std::string cut_title(std::u16string_view units);
// The last path component; the whole path when there is none or it is not text.
std::string exe_name(std::string_view path);

}  // namespace sorvel_desktop_lib::focused_app
