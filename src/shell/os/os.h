// Operating-system facts for the pages: given synchronously in the bridge's
// meta object and through the "os|..." commands.
#pragma once

#include "core/json.h"
#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::os {

// {platform, arch, family, osType, version, locale, exeExtension}
Json os_facts();

// "os|platform", "os|family", "os|os_type", "os|version", "os|arch", "os|locale", "os|exe_extension".
void register_os_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::os
