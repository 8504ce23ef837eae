// The page-facing store: "store|load", "store|get_store", "store|get",
// "store|set", "store|has", "store|delete", "store|clear", "store|reset",
// "store|keys", "store|values", "store|entries", "store|length",
// "store|reload", "store|save" over the files of file_store.h.
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::store {

void register_store_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::store
