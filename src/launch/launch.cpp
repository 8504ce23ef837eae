#include "launch/launch.h"

namespace sorvel_desktop_lib::launch {

Status launch_set(AppHandle&, bool) { return err("launch at login: not available in this build yet"); }
Result<bool> launch_is_enabled(AppHandle&) { return err("launch at login: not available in this build yet"); }

}  // namespace sorvel_desktop_lib::launch
