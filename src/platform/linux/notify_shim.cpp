// The libnotify functions the notifier uses, forwarded to libnotify.so.4 once
// it is loaded; the first notice comes long after start. Nothing here takes
// the notification's GType (no NOTIFY_NOTIFICATION casts), so
// notify_notification_get_type needs no stand-in.
#include <libnotify/notify.h>

#include "platform/linux/lazy_library.h"

#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::notify_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

gboolean notify_init(const char* app_name) {
  SORVEL_REAL(notify_init);
  return real ? real(app_name) : FALSE;
}

gboolean notify_is_initted(void) {
  SORVEL_REAL(notify_is_initted);
  return real ? real() : FALSE;
}

NotifyNotification* notify_notification_new(const char* summary, const char* body, const char* icon) {
  SORVEL_REAL(notify_notification_new);
  return real ? real(summary, body, icon) : nullptr;
}

void notify_notification_set_app_name(NotifyNotification* notification, const char* app_name) {
  SORVEL_REAL(notify_notification_set_app_name);
  if (real) real(notification, app_name);
}

void notify_notification_set_hint_string(NotifyNotification* notification, const char* key, const char* value) {
  SORVEL_REAL(notify_notification_set_hint_string);
  if (real) real(notification, key, value);
}

gboolean notify_notification_show(NotifyNotification* notification, GError** error) {
  SORVEL_REAL(notify_notification_show);
  if (real) return real(notification, error);
  g_set_error_literal(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, "libnotify is not available");
  return FALSE;
}

}  // extern "C"
#pragma GCC visibility pop
