// A fixture for suites that run GTK on one private X server shared by the
// suite (with or without the window manager); its tests are skipped when the
// server or GTK cannot start.
#pragma once

#include "x_desktop.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

namespace sorvel_test_x {

template <bool with_window_manager>
class GtkDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new XDesktop(with_window_manager);
    if (desktop_->ready()) gtk_ok_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    // GDK's display stays the process's default after this suite, and later
    // code (island_metrics reads the monitors) would reach the dead server
    // through it; GDK's I/O error handler then ends the process. Closing it
    // first leaves no default display, as if GTK had never been started here.
    if (gtk_ok_) {
      while (gtk_events_pending()) gtk_main_iteration();
      if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
    }
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_->ready() || !gtk_ok_) GTEST_SKIP() << "needs Xvfb" << (with_window_manager ? ", openbox" : "") << " and GTK";
  }

  static inline XDesktop* desktop_ = nullptr;
  static inline bool gtk_ok_ = false;
};

}  // namespace sorvel_test_x
