// "updater|check" and "updater|download_and_install": the signed self-update
// (install.h, service.h). On Linux an install replaces the program file and the page
// restarts through "process|restart"; where an installer must run instead,
// the program ends through its normal exit once the installer started.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::updater {

void register_updater_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::updater
