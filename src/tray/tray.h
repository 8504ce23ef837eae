#pragma once

#include "core/result.h"
#include "core/turnstile.h"
#include "shell/handle.h"
#include "platform/tray_indicator.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::tray {

// The menu in order; the capture items only while a capture is active.
std::vector<platform::TrayMenuEntry> build_tray_menu(bool active, bool muted);

// Every event a tray or application menu click emits.
inline constexpr const char* kMenuEvents[] = {"app:navigate", "app:quit-requested", "app:check-update",
                                              "app:capture-stop", "app:capture-mute"};

// What a click does, by item id. Events go to every window; ids it does not
// know (the application menu's "app:quit" among them) do nothing.
void handle_menu_event(ShellHandle& app, std::string_view id);

// The PNG of an image after a check that it is one (128x128 RGBA); which
// images are used follows the panel's darkness.
Result<platform::TrayImage> tray_image(bool recording, bool dark_panel);

using TrayFactory = std::function<Result<std::unique_ptr<platform::TrayIndicator>>(platform::TrayOptions)>;

// Setup hook step (main thread): tray "main" with its menu.
Status create_tray(ShellHandle& app);
Status create_tray_with(ShellHandle& app, const TrayFactory& factory);
// Main thread: drops the tray (commands then answer "tray not found").
void remove_tray(ShellHandle& app);
// Whether a tray host shows our icon; false before the tray exists.
bool tray_has_host(ShellHandle& app);
// Main thread: `done(true)` once a host shows the icon, `done(false)` when
// none has within `bound` (at once without a tray).
void await_tray_host(ShellHandle& app, std::chrono::milliseconds bound, std::function<void(bool)> done);

// Main thread: carried out at once.
Status apply_title(ShellHandle& app, const std::string& title);
Status apply_recording(ShellHandle& app, bool recording);
Status apply_capture_menu(ShellHandle& app, bool active, bool muted);

// The line the changes below wait in, one at a time in the order they arrived.
Turnstile& turns(ShellHandle& app);

// Any thread, in its turn: runs the change on the main thread and waits for it.
Status tray_set_title(ShellHandle& app, const std::string& title);
Status tray_set_recording(ShellHandle& app, bool recording);
Status tray_set_capture_menu(ShellHandle& app, bool active, bool muted);

}  // namespace sorvel_desktop_lib::tray
