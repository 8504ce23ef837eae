// "app|version", "app|name", "app|identifier": the running program's own
// description, so a page shows the version of the executable it runs in (after
// an update, the new one), not the one its bundle was built with.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::app {

void register_app_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::app
