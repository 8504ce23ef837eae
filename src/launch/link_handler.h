// Links of the program's own scheme opened elsewhere on the desktop (a
// browser, a mail) start it, or reach the running instance as a second launch.
#pragma once

#include "shell/handle.h"
#include "platform/url_scheme.h"

namespace sorvel_desktop_lib::launch {

// What the desktop should run for the program's links: this executable.
Result<platform::SchemeHandler> link_handler_for(ShellHandle& app);

// Start-up step, off the main thread: registers the running program as the
// opener of its links; a failure is told on stderr and changes nothing else.
void register_link_handler(ShellHandle& app);

}  // namespace sorvel_desktop_lib::launch
