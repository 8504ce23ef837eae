// The island's window-system layer on GTK 3 over X11: monitors from GDK (its
// logical pixels times the monitor's scale are X pixels, which are physical),
// the foreground window from _NET_ACTIVE_WINDOW, and the hints a window
// manager needs to keep an overlay above everything without ever focusing it.
#include "platform/island_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/glib_owners.h"
#include "platform/linux/x11_owners.h"

// Xlib's macro would shadow our Status.
#undef Status

#include <algorithm>
#include <cstring>

namespace sorvel_desktop_lib::platform {
namespace {

ScreenRect physical(const GdkRectangle& r, int scale) {
  return ScreenRect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(0, r.width) * scale),
                    static_cast<std::uint32_t>(std::max(0, r.height) * scale)};
}

// The foreground window's rectangle in X pixels, from the window manager's
// announcement; none without a window manager or an active window.
std::optional<ScreenRect> active_window_rect(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Window root = DefaultRootWindow(x);
  Atom active_atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  gdk_x11_display_error_trap_push(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  XFreeOwner<unsigned char> data;
  Window active = None;
  int read = XGetWindowProperty(x, root, active_atom, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, out(data));
  if (read == Success && type == XA_WINDOW && format == 32 && items == 1 && data) {
    long value = 0;
    std::memcpy(&value, data.get(), sizeof value);
    active = static_cast<Window>(value);
  }
  std::optional<ScreenRect> out;
  if (active != None) {
    Window ignored_root = None, child = None;
    int gx = 0, gy = 0, rx = 0, ry = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(x, active, &ignored_root, &gx, &gy, &width, &height, &border, &depth) &&
        XTranslateCoordinates(x, active, root, 0, 0, &rx, &ry, &child))
      out = ScreenRect{rx, ry, width, height};
  }
  // A window that went away meanwhile is no foreground window.
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return out;
}

Atom atom(GdkDisplay* display, const char* name) { return gdk_x11_get_xatom_by_name_for_display(display, name); }

class GtkWindowStyles final : public WindowStyles {
 public:
  explicit GtkWindowStyles(GtkWindow* window) : window_(ObjectOwner<GtkWindow>::add_ref(window)) {}

  Result<unsigned> read() override {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    // Nothing reached the window system before the window exists there.
    if (!gtk_widget_get_realized(widget)) return 0u;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_window_get_display(gdk);
    if (!GDK_IS_X11_WINDOW(gdk)) return err("island window styles: not an X11 window");
    Display* x = gdk_x11_display_get_xdisplay(display);
    Window xid = gdk_x11_window_get_xid(gdk);
    unsigned styles = 0;
    gdk_x11_display_error_trap_push(display);
    if (XFreeOwner<XWMHints> hints(XGetWMHints(x, xid)); hints) {
      if ((hints->flags & InputHint) && !hints->input) styles |= kStyleNoActivate;
    } else if (!gtk_window_get_accept_focus(window_.get()) && !gtk_window_get_focus_on_map(window_.get())) {
      // GDK writes WM_HINTS when it first maps the window; until then they are what it holds.
      styles |= kStyleNoActivate;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    XFreeOwner<unsigned char> data;
    int read = XGetWindowProperty(x, xid, atom(display, "_NET_WM_WINDOW_TYPE"), 0, 16, False, XA_ATOM, &type, &format,
                                  &items, &after, out(data));
    if (read == Success && type == XA_ATOM && format == 32 && items > 0 && data) {
      long first = 0;
      std::memcpy(&first, data.get(), sizeof first);
      if (static_cast<Atom>(first) == atom(display, "_NET_WM_WINDOW_TYPE_UTILITY")) styles |= kStyleToolWindow;
    }
    if (gdk_x11_display_error_trap_pop(display) != 0) return err("island window styles: the window is gone");
    return styles;
  }

  Status add(unsigned styles) override {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    if (styles & kStyleNoActivate) {
      gtk_window_set_accept_focus(window_.get(), FALSE);
      gtk_window_set_focus_on_map(window_.get(), FALSE);
    }
    if (styles & kStyleToolWindow) {
      // A utility window with input off is shown without being activated; the
      // window manager writes ABOVE and SKIP_* into _NET_WM_STATE when it maps it.
      if (!gtk_widget_get_mapped(widget)) gtk_window_set_type_hint(window_.get(), GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_skip_taskbar_hint(window_.get(), TRUE);
      gtk_window_set_skip_pager_hint(window_.get(), TRUE);
      gtk_window_set_keep_above(window_.get(), TRUE);
    }
    if (!gtk_widget_get_realized(widget)) {
      // The overlay is transparent around its pill; the visual can only be chosen before the window exists.
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
        gtk_widget_set_visual(widget, rgba);
        gtk_widget_set_app_paintable(widget, TRUE);
      }
      gtk_widget_realize(widget);
    }
    return ok_status();
  }

  Status refresh() override {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    if (!gtk_widget_get_realized(widget)) return err("island window styles: the window was never realized");
    gdk_display_sync(gtk_widget_get_display(widget));
    return ok_status();
  }

 private:
  ObjectOwner<GtkWindow> window_;
};

}  // namespace

Result<ScreenReading> read_screens() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return err("island metrics: no display");
  ScreenReading out;
  std::vector<ScreenRect> bounds;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    MonitorInfo info;
    if (monitor) {
      int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      GdkRectangle geometry{}, work{};
      gdk_monitor_get_geometry(monitor, &geometry);
      gdk_monitor_get_workarea(monitor, &work);
      if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
      info.scale_factor = scale;
      info.bounds = physical(geometry, scale);
      info.work_area = physical(work, scale);
    }
    bounds.push_back(info.bounds);
    out.monitors.push_back(std::move(info));
  }
  if (auto active = active_window_rect(display))
    if (auto nearest = nearest_monitor(*active, bounds)) out.reference = out.monitors[*nearest].work_area;
  return out;
}

Status set_window_focusable(void* native_window, bool focusable) {
  if (!native_window || !GTK_IS_WINDOW(native_window)) return err("island window: not a GTK window");
  auto* window = GTK_WINDOW(native_window);
  gtk_window_set_accept_focus(window, focusable);
  gtk_window_set_focus_on_map(window, focusable);
  return ok_status();
}

std::unique_ptr<WindowStyles> window_styles(void* native_window) {
  if (!native_window || !GTK_IS_WINDOW(native_window)) return nullptr;
  return std::make_unique<GtkWindowStyles>(GTK_WINDOW(native_window));
}

}  // namespace sorvel_desktop_lib::platform
