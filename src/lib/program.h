// The program over a running shell: its handle (the modules' state beside
// the shell's own) and the router that answers the pages' calls.
#pragma once

#include "lib/app.h"

namespace sorvel_desktop_lib {

namespace shell::runtime {
class Runtime;
}

// Wires the router into `runtime` and returns the program's handle, which
// lives in the runtime's state and ends with it. Main thread, once per runtime.
AppHandle& attach_program(shell::runtime::Runtime& runtime);

}  // namespace sorvel_desktop_lib
