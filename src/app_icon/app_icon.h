#pragma once

#include "core/result.h"
#include "lib/app.h"

#include <string>

namespace sorvel_desktop_lib::app_icon {

Result<std::string> app_icon_get(AppHandle& app);
Status app_icon_set(AppHandle& app, const std::string& variant);
// Setup hook step; the caller prints a failure with "[app_icon] boot apply failed: ".
Status apply_stored_variant(AppHandle& app);

}  // namespace sorvel_desktop_lib::app_icon
