// The libayatana-appindicator functions the tray uses, forwarded to
// libayatana-appindicator3.so.1 once it is loaded (~9 ms at start otherwise).
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/lazy_library.h"

#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::appindicator_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

AppIndicator* app_indicator_new_with_path(const gchar* id, const gchar* icon_name, AppIndicatorCategory category,
                                          const gchar* icon_theme_path) {
  SORVEL_REAL(app_indicator_new_with_path);
  return real ? real(id, icon_name, category, icon_theme_path) : nullptr;
}

void app_indicator_set_status(AppIndicator* self, AppIndicatorStatus status) {
  SORVEL_REAL(app_indicator_set_status);
  if (real) real(self, status);
}

void app_indicator_set_menu(AppIndicator* self, GtkMenu* menu) {
  SORVEL_REAL(app_indicator_set_menu);
  if (real) real(self, menu);
}

void app_indicator_set_icon_full(AppIndicator* self, const gchar* icon_name, const gchar* icon_desc) {
  SORVEL_REAL(app_indicator_set_icon_full);
  if (real) real(self, icon_name, icon_desc);
}

void app_indicator_set_label(AppIndicator* self, const gchar* label, const gchar* guide) {
  SORVEL_REAL(app_indicator_set_label);
  if (real) real(self, label, guide);
}

void app_indicator_set_title(AppIndicator* self, const gchar* title) {
  SORVEL_REAL(app_indicator_set_title);
  if (real) real(self, title);
}

}  // extern "C"
#pragma GCC visibility pop
