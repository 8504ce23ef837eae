#include "shell/permissions/command_grants.h"

#include "shell/permissions/permissions.h"

namespace sorvel_desktop_lib::permissions {

bool command_granted(std::span<const generated::CommandGrantRow> rows, std::string_view command,
                     std::string_view window) {
  for (const auto& row : rows) {
    if (!glob_match(row.pattern, command)) continue;
    std::string_view labels = row.windows;
    while (!labels.empty()) {
      auto comma = labels.find(',');
      if (glob_match(labels.substr(0, comma), window)) return true;
      if (comma == std::string_view::npos) break;
      labels.remove_prefix(comma + 1);
    }
  }
  return false;
}

Status check_command(std::string_view command, std::string_view window) {
  if (command_granted(generated::tables().command_grants, command, window)) return ok_status();
  return errf("{} not allowed on window \"{}\"", command, window);
}

}  // namespace sorvel_desktop_lib::permissions
