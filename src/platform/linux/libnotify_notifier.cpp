// libnotify body of the notifier: one GObject per notice, released at once.
#include "platform/notifier.h"

#include "platform/linux/glib_owners.h"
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
    auto note = ObjectOwner<NotifyNotification>::adopt(
        notify_notification_new(notice.title.c_str(), notice.body.empty() ? nullptr : notice.body.c_str(),
                                notice.icon.empty() ? nullptr : notice.icon.c_str()));
    notify_notification_set_app_name(note.get(), notice.app_name.c_str());
    notify_notification_set_hint_string(note.get(), "desktop-entry", "sorvel");
    ErrorOwner error;
    if (notify_notification_show(note.get(), out(error))) return {};
    return std::string("notification failed: ") + (error ? error->message : "unknown error");
  }
};

}  // namespace

Notifier& system_notifier() {
  static LibnotifyNotifier notifier;
  return notifier;
}

}  // namespace sorvel_desktop_lib::platform
