#include "platform/linux/x_error_trap.h"

#include "platform/linux/lost_windows.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xproto.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace sorvel_desktop_lib::platform {
namespace {

std::mutex g_mutex;
std::map<Display*, int> g_trapped;
XErrorHandler g_previous = nullptr;
std::once_flag g_installed;

int on_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard guard(g_mutex);
    auto it = g_trapped.find(display);
    if (it != g_trapped.end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

std::set<std::pair<Display*, XID>> g_ours;
XErrorHandler g_before_ours = nullptr;
std::once_flag g_ours_installed;

int on_lost_window_error(Display* display, XErrorEvent* event) {
  bool lost = false;
  if (event->error_code == BadWindow || event->error_code == BadDrawable) {
    std::lock_guard guard(g_mutex);
    lost = g_ours.count({display, event->resourceid}) > 0;
  }
  if (lost) {
    std::fprintf(stderr, "[x11] a request on window 0x%lx failed: it was destroyed by another program\n",
                 static_cast<unsigned long>(event->resourceid));
    std::fflush(stderr);
    return 0;
  }
  return g_before_ours ? g_before_ours(display, event) : 0;
}

// The toolkit hears of the destruction only once the window is gone, frame
// clock and all, and its own teardown of the widget then trips over the
// missing clock. Destroyed here first, the widget goes the ordinary way, and
// the notice that follows reads as the answer to our own destruction.
GdkFilterReturn on_destroy_notify(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  Display* display = event->xdestroywindow.display;
  XID window = event->xdestroywindow.window;
  {
    std::lock_guard guard(g_mutex);
    if (!g_ours.count({display, window})) return GDK_FILTER_CONTINUE;
  }
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  GdkWindow* gdk = gdk_display ? gdk_x11_window_lookup_for_display(gdk_display, window) : nullptr;
  // Gone already, or destroyed by us and this is the server's answer.
  if (!gdk || gdk_window_is_destroyed(gdk)) return GDK_FILTER_CONTINUE;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk, &widget);
  if (!GTK_IS_WIDGET(widget)) return GDK_FILTER_CONTINUE;
  std::fprintf(stderr, "[x11] window 0x%lx was destroyed by another program\n", static_cast<unsigned long>(window));
  std::fflush(stderr);
  gtk_widget_destroy(GTK_WIDGET(widget));
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void tolerate_loss_of(void* gdk_window) {
  auto* gdk = static_cast<GdkWindow*>(gdk_window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
  XID window = gdk_x11_window_get_xid(gdk);
  std::call_once(g_ours_installed, [] {
    XErrorHandler previous = XSetErrorHandler(on_lost_window_error);
    gdk_window_add_filter(nullptr, on_destroy_notify, nullptr);
    std::lock_guard guard(g_mutex);
    g_before_ours = previous;
  });
  std::lock_guard guard(g_mutex);
  g_ours.insert({display, window});
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  // Installed once; handlers set later by others pass our connections' errors on to us.
  std::call_once(g_installed, [] {
    XErrorHandler previous = XSetErrorHandler(on_error);
    std::lock_guard guard(g_mutex);
    g_previous = previous;
  });
  std::lock_guard guard(g_mutex);
  g_trapped[display_] = 0;
}

XErrorTrap::~XErrorTrap() {
  std::lock_guard guard(g_mutex);
  g_trapped.erase(display_);
}

int XErrorTrap::errors() const {
  std::lock_guard guard(g_mutex);
  auto it = g_trapped.find(display_);
  return it == g_trapped.end() ? 0 : it->second;
}

}  // namespace sorvel_desktop_lib::platform
