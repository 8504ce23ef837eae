// The page-facing HTTP facility: "http|fetch", "http|fetch_send",
// "http|fetch_read_body", "http|fetch_cancel", "http|fetch_cancel_body".
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::http {

void register_http_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::http
