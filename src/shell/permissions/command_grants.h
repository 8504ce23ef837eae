// Which of the program's own commands a window's pages may call: the island,
// which shows text from the backend, gets only the few it needs.
#pragma once

#include "core/result.h"
#include "shell/generated_config.h"

#include <span>
#include <string_view>

namespace sorvel_desktop_lib::permissions {

// Whether a row grants `command` to `window`.
bool command_granted(std::span<const generated::CommandGrantRow> rows, std::string_view command,
                     std::string_view window);

// Against the program's capabilities; the refusal names the command and the window.
Status check_command(std::string_view command, std::string_view window);

}  // namespace sorvel_desktop_lib::permissions
