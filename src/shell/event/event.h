// "event|listen", "event|unlisten", "event|emit", "event|emit_to".
#pragma once

#include "shell/commands/facility.h"

#include <cstddef>

namespace sorvel_desktop_lib::shell::event {

// A page that listens beyond this many times in one window is refused.
inline constexpr std::size_t kMaxListenersPerWindow = 256;

// The largest payload, as JSON text, a page may emit: each listener gets its
// own copy, so this times the listeners is what one emit may cost.
inline constexpr std::size_t kMaxPayloadBytes = 256 * 1024;

void register_event_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::event
