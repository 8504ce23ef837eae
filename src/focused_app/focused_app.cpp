#include "focused_app/focused_app.h"

namespace sorvel_desktop_lib::focused_app {

Result<Json> platform_get_focused_app(AppHandle&) { return Json(nullptr); }

}  // namespace sorvel_desktop_lib::focused_app
