// Native dialogs: "dialog|message" and "dialog|confirm" (behind the page's
// alert and confirm) and the file-save chooser "dialog|save".
#pragma once

#include "shell/commands/facility.h"

namespace sorvel_desktop_lib::shell::dialog {

void register_dialog_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::dialog
