// The program's commands, dispatched by name. Facility calls never come here:
// the shell runs them itself (shell/commands/dispatch.h).
#pragma once

#include "core/json.h"
#include "lib/app.h"
#include "shell/commands/invocation.h"

namespace sorvel_desktop_lib {

// Settles call.reply exactly once. UI-thread commands answer before this
// returns; pool commands settle from the pool. Must be called on the main thread.
void invoke_router(AppHandle& app, shell::Invocation call);

// [{"name", "runs": "ui"|"pool"|"facility", "args": [{"key", "type", "optional"}]}]:
// the program's commands, then every facility call, for web/shell/commands.ts.
Json command_table_json();

}  // namespace sorvel_desktop_lib
