// libnotify body of the notifier: one GObject per notice, released at once.
#include "platform/notifier.h"

#include "platform/linux/lazy_library.h"

#include <libnotify/notify.h>

namespace sorvel_desktop_lib::platform {
namespace {

class LibnotifyNotifier final : public Notifier {
 public:
  std::string show(const Notice& notice) override {
    if (!notify_is_initted() && !notify_init(notice.app_name.c_str())) {
      // The library is loaded only now: say so when it is missing.
      if (!notify_library().available()) return "notifications unavailable: " + notify_library().error();
      return "notifications unavailable";
    }
    NotifyNotification* note = notify_notification_new(notice.title.c_str(), notice.body.empty() ? nullptr : notice.body.c_str(),
                                                       notice.icon.empty() ? nullptr : notice.icon.c_str());
    notify_notification_set_app_name(note, notice.app_name.c_str());
    notify_notification_set_hint_string(note, "desktop-entry", "sorvel");
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (shown) return {};
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return "notification failed: " + text;
  }
};

}  // namespace

Notifier& system_notifier() {
  static LibnotifyNotifier notifier;
  return notifier;
}

}  // namespace sorvel_desktop_lib::platform
