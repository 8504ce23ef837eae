#include "platform/linux/x_error_trap.h"

#include "platform/linux/lost_windows.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xproto.h>
#include <X11/extensions/render.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace sorvel_desktop_lib::platform {
namespace {

std::mutex g_mutex;
std::map<Display*, int> g_trapped;
std::set<std::pair<Display*, XID>> g_ours;
// Displays on which one of our windows was destroyed by another program. The
// toolkit's own requests on what went with it (the drawables it renders
// through, child windows) fail as well, on resources we never named.
std::set<Display*> g_losing;
// Each display's first RENDER error code: the toolkit draws through pictures
// of the window, which go with it. No entry: no RENDER there.
std::map<Display*, int> g_render_errors;

using SetHandler = XErrorHandler (*)(XErrorHandler);

// Xlib keeps one error handler for the whole process, and the toolkit puts
// its own in place around each of its error traps: an error that comes in
// then, for a request made before the trap, ends the process. So the handler
// Xlib calls is always ours; what others set is kept and called after it.
std::atomic<XErrorHandler> g_wanted{nullptr};
XErrorHandler g_xlib_default = nullptr;
std::once_flag g_owned;

int dispatch(Display* display, XErrorEvent* event);

void own_the_handler() {
  std::call_once(g_owned, [] {
    auto real = reinterpret_cast<SetHandler>(dlsym(RTLD_NEXT, "XSetErrorHandler"));
    if (!real) return;
    g_xlib_default = real(dispatch);
    g_wanted = g_xlib_default;
  });
}

int dispatch(Display* display, XErrorEvent* event) {
  bool lost = false;
  {
    std::lock_guard guard(g_mutex);
    bool gone = event->error_code == BadWindow || event->error_code == BadDrawable || event->error_code == BadPixmap;
    if (gone) lost = g_ours.count({display, event->resourceid}) > 0;
    if (lost) g_losing.insert(display);
    if (!lost) {
      if (auto it = g_trapped.find(display); it != g_trapped.end()) {
        ++it->second;
        return 0;
      }
      // A picture is never one of ours by name, only something that went with one.
      auto render = g_render_errors.find(display);
      bool picture = render != g_render_errors.end() && event->error_code == render->second + BadPicture;
      lost = (gone || picture) && g_losing.count(display) > 0;
    }
  }
  if (lost) {
    std::fprintf(stderr, "[x11] a request on window 0x%lx failed: it was destroyed by another program\n",
                 static_cast<unsigned long>(event->resourceid));
    std::fflush(stderr);
    return 0;
  }
  XErrorHandler wanted = g_wanted.load();
  return wanted ? wanted(display, event) : 0;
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
  {
    std::lock_guard guard(g_mutex);
    g_losing.insert(display);
  }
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
  own_the_handler();
  static std::once_flag filtered;
  std::call_once(filtered, [] { gdk_window_add_filter(nullptr, on_destroy_notify, nullptr); });
  // Asked here, never in the handler, which may not make requests.
  int opcode = 0, first_event = 0, first_error = 0;
  bool render = XQueryExtension(display, "RENDER", &opcode, &first_event, &first_error);
  std::lock_guard guard(g_mutex);
  g_ours.insert({display, window});
  if (render) g_render_errors[display] = first_error;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  own_the_handler();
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

// Every caller's XSetErrorHandler comes here, the toolkit's among them: the
// handler it names is the one called after ours, and it gets back the one it
// replaced, so its save and restore around a trap work as they would.
extern "C" XErrorHandler XSetErrorHandler(XErrorHandler handler) {
  using namespace sorvel_desktop_lib::platform;
  own_the_handler();
  return g_wanted.exchange(handler ? handler : g_xlib_default);
}
