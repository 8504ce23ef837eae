// "clipboard|write_text" {text}, "clipboard|read_text" (the system clipboard),
// "clipboard|write_tracked" {text} -> id and "clipboard|wait_served" {id, timeoutMs?}
// -> "served" | "not_served" | "replaced" (whether anyone read that write).
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::clipboard {

void register_clipboard_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::clipboard
