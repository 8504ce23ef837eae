// Every shell facility the pages can call, registered in one place.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell {

void register_all_facilities(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell
