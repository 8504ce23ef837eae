#include "window/window.h"

namespace sorvel_desktop_lib::window {

Status window_set_dock_icon_visible(AppHandle&, bool) { return ok_status(); }

}  // namespace sorvel_desktop_lib::window
