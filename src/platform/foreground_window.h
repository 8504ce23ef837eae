// The window that has the keyboard focus, as the window system names it. The
// record built from it lives in focused_app/.
#pragma once

#include <optional>
#include <string>

namespace sorvel_desktop_lib::platform {

struct ForegroundWindow {
  // The title as UTF-16 units, as long as the system gives it; may hold
  // unpaired surrogates.
  std::u16string title;
  // The owning process's executable as the system gives it (bytes on Linux,
  // which need not be UTF-8); empty when it cannot be read.
  std::string exe_path;
  // X11: the class half of the window's WM_CLASS ("Code", "firefox"), by
  // which desktop files and profiles know an application; empty elsewhere
  // and when the window sets none.
  std::string window_class;
};

// nullopt when there is no foreground window, it names no process, or the
// process is gone.
std::optional<ForegroundWindow> foreground_window();

}  // namespace sorvel_desktop_lib::platform
