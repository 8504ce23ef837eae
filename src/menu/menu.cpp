#include "menu/menu.h"

namespace sorvel_desktop_lib::menu {

Status setup_app_menu(AppHandle&) { return ok_status(); }

}  // namespace sorvel_desktop_lib::menu
