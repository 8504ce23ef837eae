// Desktop notifications through the platform's notifier (platform/notifier.h).
#pragma once

#include "platform/notifier.h"
#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::notification {

// "notification|is_permission_granted", "notification|request_permission",
// "notification|permission_state", "notification|check_permissions", "notification|notify".
void register_notification_facility(FacilityRegistry& registry);
// The same over a given notifier (tests).
void register_notification_facility(FacilityRegistry& registry, platform::Notifier& notifier);

}  // namespace sorvel_desktop_lib::shell::notification
