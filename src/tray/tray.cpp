#include "tray/tray.h"

namespace sorvel_desktop_lib::tray {

Status tray_set_title(AppHandle&, const std::string&) { return err("set tray title: no tray in this build yet"); }
Status tray_set_recording(AppHandle&, bool) { return err("set tray icon: no tray in this build yet"); }
Status tray_set_capture_menu(AppHandle&, bool, bool) { return err("set tray menu: no tray in this build yet"); }
Status create_tray(AppHandle&) { return ok_status(); }

}  // namespace sorvel_desktop_lib::tray
