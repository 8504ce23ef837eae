// Facility calls from a page: the capability is checked, then the facility's
// entry reads its arguments and runs. Program commands go to the handler
// start-up installs; both answer an unknown name the same way.
#pragma once

#include "shell/commands/invocation.h"

#include <string>
#include <string_view>

namespace sorvel_desktop_lib {
class ShellHandle;
}

namespace sorvel_desktop_lib::shell {

inline bool is_facility_key(std::string_view name) { return name.find('|') != std::string_view::npos; }

std::string not_found_text(std::string_view name);

// Settles call.reply exactly once; main thread only.
void dispatch_facility(ShellHandle& app, Invocation call);

}  // namespace sorvel_desktop_lib::shell
