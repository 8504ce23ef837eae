// "clipboard|write_text" {text} and "clipboard|read_text" (the system clipboard).
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::clipboard {

void register_clipboard_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::clipboard
