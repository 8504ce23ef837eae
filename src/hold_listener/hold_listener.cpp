#include "hold_listener/hold_listener.h"

namespace sorvel_desktop_lib::hold_listener {

Status hold_listener_arm(HoldListenerState&, const std::string&) { return err("unsupported_platform"); }
Status hold_listener_disarm(HoldListenerState&) { return ok_status(); }
Status hold_listener_start_capture(HoldListenerState&) { return err("unsupported_platform"); }
Status hold_listener_stop_capture(HoldListenerState&) { return ok_status(); }

}  // namespace sorvel_desktop_lib::hold_listener
