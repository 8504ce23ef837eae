// The shell's facilities in start-up order: the window and event core, then
// dialogs, file writing, deep links, global shortcuts, the opener, the OAuth
// loopback server, OS facts, notifications, clipboard, HTTP, process, store and
// the updater. Single-instance hand-off has no page commands (see lib/run.cpp).
#include "shell/facilities.h"

#include "shell/clipboard/clipboard.h"
#include "shell/deep_link/deep_link.h"
#include "shell/dialog/dialog.h"
#include "shell/event/event.h"
#include "shell/global_shortcut/global_shortcut.h"
#include "shell/http/http.h"
#include "shell/notification/notification.h"
#include "shell/oauth/oauth.h"
#include "shell/opener/opener.h"
#include "shell/os/os.h"
#include "shell/process/process.h"
#include "shell/store/store.h"
#include "shell/window/window.h"

namespace sorvel_desktop_lib::shell {

void register_all_facilities(FacilityRegistry& registry) {
  event::register_event_facility(registry);
  window::register_window_facility(registry);
  dialog::register_dialog_facility(registry);
  register_deep_link_facility(registry);
  global_shortcut::register_global_shortcut_facility(registry);
  opener::register_opener_facility(registry);
  oauth::register_oauth_facility(registry);
  os::register_os_facility(registry);
  notification::register_notification_facility(registry);
  clipboard::register_clipboard_facility(registry);
  http::register_http_facility(registry);
  process::register_process_facility(registry);
  register_store_facility(registry);
}

}  // namespace sorvel_desktop_lib::shell
