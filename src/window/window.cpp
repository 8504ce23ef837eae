#include "window/window.h"

namespace sorvel_desktop_lib::window {

Status window_set_dock_icon_visible(ShellHandle&, bool) { return ok_status(); }

void show_main_window(ShellHandle& app) {
  auto& windows = app.windows();
  if (!windows.exists("main")) return;
  (void)windows.show("main");
  (void)windows.unminimize("main");
  (void)windows.set_focus("main");
}

}  // namespace sorvel_desktop_lib::window
