// The page-facing HTTP facility: the pages' requests, made on the pool with
// the host's own cookie jar (README.md beside this file).
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::http {

void register_http_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::http
