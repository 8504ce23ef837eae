// The application handle that start-up, hooks and command bodies receive:
// the shell's handle and the modules' state. Tests use a fake.
#pragma once

#include "shell/commands/facility.h"
#include "shell/handle.h"

namespace sorvel_desktop_lib {

struct ManagedStates;  // lib/states.h

class AppHandle : public ShellHandle {
 public:
  virtual ManagedStates& states() = 0;
};

}  // namespace sorvel_desktop_lib
