// Every shell facility the pages can call. Each is a folder src/shell/<name>/
// with a permissions.json; the registration below is generated from them.
#pragma once

#include "shell/commands/facility.h"

#include <span>
#include <string_view>

namespace sorvel_desktop_lib::shell {

void register_all_facilities(FacilityRegistry& registry);

// Keys the pages are granted that this shell does not build yet; the router
// answers them "Command <key> not found". "<facility>|*" stands for every
// key of a facility.
std::span<const std::string_view> facility_keys_not_built();
bool facility_key_not_built(std::string_view key);

}  // namespace sorvel_desktop_lib::shell
