// One of our windows destroyed by another program, on a private X server: the
// failed requests already on their way must not end the process, whoever
// holds Xlib's error handler when their errors come in.
#include <gtest/gtest.h>

#include "platform/linux/lost_windows.h"
#include "gtk_desktop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#undef Status

#include <chrono>

namespace {

class LostWindowX11 : public sorvel_test_x::GtkDesktopTest<false> {
 protected:
  // A realized top-level, registered as ours; `gone` turns true when its widget is destroyed.
  GtkWidget* ours(bool* gone) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     gone);
    gtk_widget_realize(w);
    sorvel_desktop_lib::platform::tolerate_loss_of(gtk_widget_get_window(w));
    return w;
  }

  // Destroys `window` from another client, as `xdotool windowclose` does.
  static void destroy_elsewhere(Window window) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);
  }

  static bool spin_until(const bool& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    return done;
  }
};

// GDK puts its own handler in place around each of its error traps, and an
// error it did not trap there ends the process: a request made just before
// the trap, answered while it is pushed, is how a busy machine meets this.
TEST_F(LostWindowX11, ARequestAnsweredWhileTheToolkitHoldsATrapIsDropped) {
  bool gone = false;
  GtkWidget* w = ours(&gone);
  GdkDisplay* gdk = gtk_widget_get_display(w);
  Display* display = gdk_x11_display_get_xdisplay(gdk);
  Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(w));

  destroy_elsewhere(xid);
  Pixmap pixmap = XCreatePixmap(display, xid, 8, 8, static_cast<unsigned>(DefaultDepth(display, 0)));
  gdk_x11_display_error_trap_push(gdk);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  (void)pixmap;

  EXPECT_TRUE(spin_until(gone)) << "the widget goes once the destruction is known";
}

// What went with the window (a child, a drawable the toolkit renders through)
// fails too, under a name we never registered, once the loss is known.
TEST_F(LostWindowX11, ARequestOnWhatWentWithTheWindowIsDropped) {
  bool gone = false;
  GtkWidget* w = ours(&gone);
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(w));
  Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(w));
  Window child = XCreateSimpleWindow(display, xid, 0, 0, 4, 4, 0, 0, 0);
  XSync(display, False);

  destroy_elsewhere(xid);
  XMapWindow(display, xid);
  XMapWindow(display, child);
  XSync(display, False);

  EXPECT_TRUE(spin_until(gone)) << "the widget goes once the destruction is known";
}

// The toolkit draws through RENDER pictures of the window, which go with it:
// a request on one then fails with the extension's own error.
TEST_F(LostWindowX11, ARenderRequestOnAPictureThatWentWithTheWindowIsDropped) {
  bool gone = false;
  GtkWidget* w = ours(&gone);
  Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(w));
  Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(w));
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(display, xid, &attributes), 0);
  XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
  ASSERT_NE(format, nullptr);
  Picture picture = XRenderCreatePicture(display, xid, format, 0, nullptr);
  XSync(display, False);

  destroy_elsewhere(xid);
  XMapWindow(display, xid);
  XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(display, PictOpSrc, picture, &black, 0, 0, 4, 4);
  XSync(display, False);

  EXPECT_TRUE(spin_until(gone)) << "the widget goes once the destruction is known";
}

}  // namespace
