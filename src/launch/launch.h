#pragma once

#include "core/result.h"
#include "shell/handle.h"
#include "platform/autostart.h"

#include <filesystem>
#include <functional>

namespace sorvel_desktop_lib::launch {

// The running program's path: $APPIMAGE when set (the mounted image's path
// changes every run), else /proc/self/exe without a " (deleted)" mark.
Result<std::filesystem::path> current_exe();

Status launch_set(ShellHandle& app, bool enabled);
Result<bool> launch_is_enabled(ShellHandle& app);

// The same over a given entry maker, for tests.
using AutostartFor = std::function<std::unique_ptr<platform::Autostart>(platform::AutostartEntry)>;
Status launch_set_with(const AutostartFor& make, const platform::AutostartEntry& entry, bool enabled);
Result<bool> launch_is_enabled_with(const AutostartFor& make, const platform::AutostartEntry& entry);

}  // namespace sorvel_desktop_lib::launch
