// Desktop notifications through the session's notification server (libnotify).
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::notification {

// "notification|is_permission_granted", "notification|request_permission",
// "notification|permission_state", "notification|check_permissions", "notification|notify".
void register_notification_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::notification
