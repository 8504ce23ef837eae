#include "app_icon/app_icon.h"

namespace sorvel_desktop_lib::app_icon {

Result<std::string> app_icon_get(AppHandle&) { return err("app icon: not available in this build yet"); }
Status app_icon_set(AppHandle&, const std::string&) { return err("app icon: not available in this build yet"); }
Status apply_stored_variant(AppHandle&) { return ok_status(); }

}  // namespace sorvel_desktop_lib::app_icon
