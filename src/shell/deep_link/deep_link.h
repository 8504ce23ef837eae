// Links of the application's own scheme handed over on the command line.
#pragma once

#include "shell/commands/facility.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::shell::deep_link {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The link when exactly one argument remains and it is a URL of one of `schemes`.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args_after_program,
                                               const std::vector<std::string>& schemes);

// The link the application was started with (or the latest handed over).
void set_current_link(ShellHandle& app, std::optional<std::string> url);
std::optional<std::string> current_link(ShellHandle& app);

// "deep-link|get_current": a list holding the current link, or null.
void register_deep_link_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::deep_link
