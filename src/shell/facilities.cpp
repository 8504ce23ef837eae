// The shell's facilities in start-up order: events and windows, dialogs, deep
// links, global shortcuts, the opener, the OAuth loopback server, OS facts,
// notifications, clipboard, HTTP, process and store. Single-instance hand-off
// has no page commands (see lib/run.cpp).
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

namespace {

// Granted by the pages' capability, not built yet. Of our pages only the
// updater's wrappers call any of them, and they fail until the updater exists.
constexpr std::string_view kNotBuilt[] = {
    "app|*",
    "fs|write_text_file",
    "image|*",
    "menu|*",
    "notification|batch",
    "notification|cancel",
    "notification|create_channel",
    "notification|delete_channel",
    "notification|get_active",
    "notification|get_pending",
    "notification|list_channels",
    "notification|register_action_types",
    "notification|register_listener",
    "notification|remove_active",
    "notification|show",
    "path|*",
    "resources|*",
    "tray|*",
    "updater|*",
    "webview|*",
    "window|internal_toggle_maximize",
};

}  // namespace

std::span<const std::string_view> facility_keys_not_built() { return kNotBuilt; }

bool facility_key_not_built(std::string_view key) {
  auto facility = key.substr(0, key.find('|') + 1);
  for (auto entry : kNotBuilt) {
    if (entry == key) return true;
    if (entry.size() >= 2 && entry.substr(entry.size() - 2) == "|*" && entry.substr(0, entry.size() - 1) == facility)
      return true;
  }
  return false;
}

}  // namespace sorvel_desktop_lib::shell
