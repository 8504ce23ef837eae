// "process|exit" and "process|restart": both leave through the normal quit
// path, so the exit hook runs.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::process {

void register_process_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::process
