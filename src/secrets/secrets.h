#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <optional>
#include <string>

namespace sorvel_desktop_lib::secrets {

// UI-thread commands. Neither arguments nor results are ever logged.
Result<std::optional<std::string>> secrets_get(AppHandle& app, const std::string& provider);
Status secrets_set(AppHandle& app, const std::string& provider, const std::string& value);
Status secrets_delete(AppHandle& app, const std::string& provider);

}  // namespace sorvel_desktop_lib::secrets
