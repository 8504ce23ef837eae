// "event|listen", "event|unlisten", "event|emit", "event|emit_to".
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::event {

void register_event_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::event
