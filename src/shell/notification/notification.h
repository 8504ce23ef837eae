// Desktop notifications through the platform's notifier (platform/notifier.h).
#pragma once

#include "platform/notifier.h"
#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::notification {

// "notification|is_permission_granted", "notification|request_permission",
// "notification|permission_state", "notification|check_permissions", "notification|notify".
void register_notification_facility(FacilityRegistry& registry);
// Makes `app`'s notices go to `notifier` instead of the system's (tests).
void use_notifier(ShellHandle& app, platform::Notifier& notifier);

}  // namespace sorvel_desktop_lib::shell::notification
