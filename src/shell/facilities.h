// Every shell facility the pages can call. Each is a folder src/shell/<name>/
// with a permissions.json; the registration below is generated from them.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell {

void register_all_facilities(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell
