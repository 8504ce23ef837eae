// The operating system's identifier of this machine, as stored.
#pragma once

#include "core/result.h"

#include <string>

namespace sorvel_desktop_lib::platform {

// Linux: /etc/machine-id, then /var/lib/dbus/machine-id, one trailing line
// feed removed. Windows: MachineGuid from the registry's 64-bit view.
Result<std::string> read_machine_id();

}  // namespace sorvel_desktop_lib::platform

#ifndef _WIN32
#include <filesystem>
#include <vector>

namespace sorvel_desktop_lib::platform {
// The first of `files` that can be read, one trailing line feed removed.
Result<std::string> read_machine_id_from(const std::vector<std::filesystem::path>& files);
}  // namespace sorvel_desktop_lib::platform
#endif
