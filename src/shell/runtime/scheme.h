// Serves the embedded front end on "sorvel-app://localhost/...".
#pragma once

#include "shell/app_context.h"

#include <webkit2/webkit2.h>

namespace sorvel_desktop_lib::shell::runtime {

// Registers the scheme on `context` as secure and CORS-enabled. `app` must
// outlive the context.
void register_app_scheme(WebKitWebContext* context, const AppContext& app);

}  // namespace sorvel_desktop_lib::shell::runtime
