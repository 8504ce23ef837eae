#include "island/island.h"

namespace sorvel_desktop_lib::island {

Result<Json> island_metrics(AppHandle&) { return err("island metrics: not available in this build yet"); }
Status island_pin_to_screen_top(AppHandle&, double) { return ok_status(); }

Status setup_island_window(AppHandle& app) {
  if (!app.windows().exists("island")) return err("island window not found");
  return ok_status();
}

}  // namespace sorvel_desktop_lib::island
