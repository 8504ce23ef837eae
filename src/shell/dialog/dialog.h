// Native dialogs: "dialog|message" and "dialog|confirm" (behind the page's
// alert and confirm) and the file-save chooser "dialog|save".
#pragma once

#include "shell/commands/facility.h"

#include <string>

namespace sorvel_desktop_lib::shell::dialog {

// Paths the user just picked in a save dialog: the only ones file writing may use.
bool save_path_allowed(const std::string& path);

void register_dialog_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::dialog
