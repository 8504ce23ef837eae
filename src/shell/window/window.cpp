/*
 * Answers the page's window commands by reading or changing GTK and GDK state. Most commands go
 * through one template that finds the target window, by label or else the caller's, rejects
 * unknown or destroyed ones and then runs a short body. Sizes and positions pass to and from the
 * page in physical pixels, while GTK counts in logical ones, so values are multiplied or divided
 * by the scale factor; regions are the exception and stay logical. Two separate shapes are kept
 * per window: one decides where clicks land, the other what is drawn when no compositor runs.
 */
#include "shell/window/window.h"

#include "shell/handle.h"
#include "shell/commands/facility.h"
#include "shell/runtime/quoting.h"
#include "shell/runtime/runtime.h"
#include "platform/linux/gtk_owners.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>

namespace sorvel_desktop_lib::shell::window {
namespace {

using runtime::Runtime;
using runtime::Window;

// Every window call names its target window; without a label, the calling one.
struct Target {
  TextOrAbsent label;
  SORVEL_ARGS(Target, SORVEL_ARG(label))
};
// Coordinates are in physical pixels; the handlers divide them by the target window's scale.
struct Position {
  TextOrAbsent label;
  double x;
  double y;
  SORVEL_ARGS(Position, SORVEL_ARG(label), SORVEL_ARG(x), SORVEL_ARG(y))
};
struct IgnoreCursor {
  TextOrAbsent label;
  bool ignore;
  SORVEL_ARGS(IgnoreCursor, SORVEL_ARG(label), SORVEL_ARG(ignore))
};
// {x, y, width, height}, or null for none.
struct Region {
  TextOrAbsent label;
  // Left as raw JSON so that read_region can tell null, which clears the region, from malformed
  // input, which is rejected.
  Json region;
  SORVEL_ARGS(Region, SORVEL_ARG(label), SORVEL_ARG(region))
};

// Never below 1, because callers divide by it. The window's widget must exist.
int scale_of(Window& w) { return std::max(1, gtk_widget_get_scale_factor(w.gtk)); }

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// Converts GDK's logical rectangles to physical pixels: a monitor of 1920x1080 at scale 2 is
// reported as 3840x2160, and an x of 1920 becomes 3840. No monitor gives JSON null.
Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK may not know the model, in which case the name is null.
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json()},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", point_json(geometry.x * scale, geometry.y * scale)},
              {"scaleFactor", scale},
              {"workArea",
               {{"position", point_json(work.x * scale, work.y * scale)},
                {"size", size_json(work.width * scale, work.height * scale)}}}};
}

// A widget that is not realized has no GDK window yet; it reads as having no state flags, so the
// minimized and fullscreen queries answer false.
GdkWindowState state_of(Window& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.gtk);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The window `key` acts on, or why there is none.
Result<Window*> target_window(Runtime* rt, std::string_view key, const std::string& label) {
  if (!rt) return err("window facility unavailable");
  Window* w = rt->find(label);
  if (!w) return err("window not found: " + shell::cut_text(label));
  // Destroyed by another program: showing it makes it again; nothing else has a window to act on.
  if (!w->gtk && key != "window|show" && key != "window|is_visible") return err("window destroyed: " + shell::cut_text(label));
  return w;
}

// Adds `key` taking `S`, whose label names the target window.
template <class S = Target, class F>
void add(FacilityRegistry& registry, const char* key, F body) {
  registry.add(command<S>(key, [body = std::move(body)](ShellHandle& app, const Caller& call,
                                                                                  const S& a, ReplyPtr reply) {
    // Looked up again on every call rather than at registration, since windows come and go. The
    // body therefore receives a window that exists at that moment.
    Runtime* rt = Runtime::from(app);
    auto w = target_window(rt, call.key, a.label ? *a.label : call.window);
    if (!w) return reply->reject(std::move(w).take_error());
    body(*rt, **w, a, std::move(reply));
  }));
}

// The toplevel's input shape clips the web view too: clicks outside it reach
// whatever lies beneath.
void apply_input_shape(Window& w) {
  if (w.ignore_cursor_events || w.interactive_region) {
    // Starts empty, which lets every click through. Ignoring the cursor leaves it so and wins over
    // an interactive region; otherwise the region's rectangle is added and only clicks inside it
    // arrive.
    auto shape = platform::RegionOwner::adopt(cairo_region_create());
    if (!w.ignore_cursor_events) {
      cairo_rectangle_int_t r{w.interactive_region->x, w.interactive_region->y, w.interactive_region->width,
                              w.interactive_region->height};
      cairo_region_union_rectangle(shape.get(), &r);
    }
    gtk_widget_input_shape_combine_region(w.gtk, shape.get());
  } else {
    // A null shape lifts the restriction, so the whole window takes clicks again. This differs
    // from an empty region, which takes none.
    gtk_widget_input_shape_combine_region(w.gtk, nullptr);
  }
}

// Without a compositing manager the transparent pixels of a window are drawn
// black over whatever lies beneath, so its bounding shape is cut to what the
// page draws; a compositor blends them, and the shape goes again.
constexpr const char* kVisibleRegionKey = "sorvel-visible-region";

void apply_bounding_shape(GtkWidget* widget) {
  // Read from the widget each time, so the signal handler needs nothing but the widget. With no
  // stored region the shape is removed.
  auto* region = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(widget), kVisibleRegionKey));
  if (region && !gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    cairo_rectangle_int_t r{region->x, region->y, region->width, region->height};
    auto shape = platform::RegionOwner::adopt(cairo_region_create_rectangle(&r));
    gtk_widget_shape_combine_region(widget, shape.get());
  } else {
    gtk_widget_shape_combine_region(widget, nullptr);
  }
}

void set_visible_region(GtkWidget* widget, const std::optional<GdkRectangle>& region) {
  // The widget owns a heap copy, and GLib frees it when the value is replaced or the widget goes
  // away. An empty optional stores null, which clears the region.
  g_object_set_data_full(G_OBJECT(widget), kVisibleRegionKey, region ? g_memdup2(&*region, sizeof *region) : nullptr,
                         g_free);
  // GDK watches the compositing manager's selection (_NET_WM_CM_Sn) and says when its owner comes or goes.
  if (!g_object_get_data(G_OBJECT(widget), "sorvel-compositor-watch")) {
    // Ties the handler to the widget's life, so it is not called for a widget already finalized.
    // The swapped flag puts the widget first in the callback's arguments.
    g_signal_connect_object(gtk_widget_get_screen(widget), "composited-changed",
                            G_CALLBACK(+[](GtkWidget* self, GdkScreen*) { apply_bounding_shape(self); }), widget,
                            G_CONNECT_SWAPPED);
    // Marks the widget as watched; without it each new region would connect one more handler.
    g_object_set_data(G_OBJECT(widget), "sorvel-compositor-watch", GINT_TO_POINTER(1));
  }
  // The signal fires only on a change, so the present state has to be applied here.
  apply_bounding_shape(widget);
}

// {x, y, width, height} in logical pixels, widened to whole pixels; null clears it.
std::optional<std::optional<GdkRectangle>> read_region(const Json& value) {
  // The two optionals mean different things: an empty outer one is bad input, while a filled outer
  // one with an empty inner one is a valid request to clear.
  if (value.is_null()) return std::optional<GdkRectangle>();
  if (!value.is_object()) return std::nullopt;
  double v[4];
  const char* keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end() || !it->is_number()) return std::nullopt;
    v[i] = it->get<double>();
    // The bound keeps the later conversions to int in range, even for the sum of a position and a
    // size.
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > 1e6) return std::nullopt;
  }
  if (v[2] < 0 || v[3] < 0) return std::nullopt;
  // Edges are rounded outward, not the size: x 10.5 with width 20 spans 10.5 to 30.5, so it
  // becomes left 10, right 31 and width 21. Rounding the width alone would lose part of the last
  // pixel.
  int left = static_cast<int>(std::floor(v[0])), top = static_cast<int>(std::floor(v[1]));
  int right = static_cast<int>(std::ceil(v[0] + v[2])), bottom = static_cast<int>(std::ceil(v[1] + v[3]));
  // Rounding outward would turn an empty region at x 10.5 into one a pixel wide, from 10 to 11. An
  // empty region has to stay empty, since it means that nothing is clickable or drawn.
  if (v[2] == 0 || v[3] == 0) right = left, bottom = top;
  return std::optional<GdkRectangle>(GdkRectangle{left, top, right - left, bottom - top});
}

}  // namespace

// Two commands are registered without the template: the list of windows has no target, and the
// ignore-cursor command shares a public function that does its own lookup.
void register_window_facility(FacilityRegistry& registry) {
  registry.add(command<NoArgs>("window|get_all_windows", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    Runtime* rt = Runtime::from(app);
    // Stays an empty array when there is no runtime, so this command resolves where the others
    // reject.
    Json labels = Json::array();
    if (rt)
      for (auto& w : rt->all_windows()) labels.push_back(w->label());
    reply->resolve(labels);
  }));

  add(registry, "window|show", [](Runtime& rt, Window& w, const Target&, ReplyPtr reply) {
    // Goes through the runtime by label because the widget may be null here; the lookup lets this
    // key pass for a destroyed window.
    rt.show(w.label());
    reply->resolve(nullptr);
  });
  add(registry, "window|hide", [](Runtime& rt, Window& w, const Target&, ReplyPtr reply) {
    rt.hide(w.label());
    reply->resolve(nullptr);
  });
  add(registry, "window|set_focus", [](Runtime& rt, Window& w, const Target&, ReplyPtr reply) {
    // A window that never takes the focus ignores the request rather than failing.
    rt.set_focus(w.label());
    reply->resolve(nullptr);
  });
  add<Position>(registry, "window|set_position", [](Runtime&, Window& w, const Position& a, ReplyPtr reply) {
    double dx = a.x, dy = a.y;
    // Checked before rounding, because NaN, infinity or a huge value has no usable int result.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e6 || std::fabs(dy) > 1e6)
      return reply->reject("invalid position");
    int scale = scale_of(w);
    // Rounds to the nearest logical pixel, halves away from zero: at scale 2, 300 becomes 150 and
    // 301 becomes 151.
    gtk_window_move(GTK_WINDOW(w.gtk), static_cast<int>(std::lround(dx / scale)), static_cast<int>(std::lround(dy / scale)));
    reply->resolve(nullptr);
  });
  registry.add(command<IgnoreCursor>("window|set_ignore_cursor_events", [](ShellHandle& app, const Caller& call,
                                                                          const IgnoreCursor& a, ReplyPtr reply) {
    auto done = set_ignore_cursor_events(app, a.label ? *a.label : call.window, a.ignore);
    if (!done) return reply->reject(std::move(done).take_error());
    reply->resolve(nullptr);
  }));
  add<Region>(registry, "window|set_interactive_region", [](Runtime&, Window& w, const Region& a, ReplyPtr reply) {
    auto region = read_region(a.region);
    if (!region) return reply->reject("invalid region");
    // Kept on the window as well as applied, so the region takes effect again when ignoring the
    // cursor is switched off.
    w.interactive_region = *region;
    apply_input_shape(w);
    reply->resolve(nullptr);
  });
  add<Region>(registry, "window|set_visible_region", [](Runtime&, Window& w, const Region& a, ReplyPtr reply) {
    auto region = read_region(a.region);
    if (!region) return reply->reject("invalid region");
    // Held on the GTK widget rather than the window record, so it lasts only as long as that
    // widget. It does not change where clicks land in the input shape.
    set_visible_region(w.gtk, *region);
    reply->resolve(nullptr);
  });
  add(registry, "window|is_visible", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    // The null test is needed because this query is also let through for a destroyed window, which
    // counts as not visible.
    reply->resolve(w.gtk != nullptr && gtk_widget_get_visible(w.gtk));
  });
  add(registry, "window|is_focused", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve(static_cast<bool>(gtk_window_has_toplevel_focus(GTK_WINDOW(w.gtk))));
  });
  add(registry, "window|is_minimized", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  });
  add(registry, "window|is_maximized", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.gtk))));
  });
  add(registry, "window|is_fullscreen", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
  add(registry, "window|is_decorated", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve(static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(w.gtk))));
  });
  add(registry, "window|is_resizable", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve(static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(w.gtk))));
  });
  add(registry, "window|is_maximizable", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    // GTK has no separate flag for this, so the answer follows whether the window can be resized.
    reply->resolve(static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(w.gtk))));
  });
  add(registry, "window|is_minimizable", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    // Answers from the configured value, unlike is_decorated, which asks the live GTK window.
    reply->resolve(w.config.decorated);
  });
  add(registry, "window|is_closable", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve(static_cast<bool>(gtk_window_get_deletable(GTK_WINDOW(w.gtk))));
  });
  add(registry, "window|is_enabled", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    reply->resolve(static_cast<bool>(gtk_widget_get_sensitive(w.gtk)));
  });
  add(registry, "window|is_always_on_top", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    // Either source is enough: the configuration still counts when the window manager does not
    // report the state.
    reply->resolve((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0 || w.config.always_on_top);
  });
  add(registry, "window|title", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w.gtk));
    // GTK returns null for a window without a title, and the page gets an empty string instead.
    reply->resolve(title ? title : "");
  });
  add(registry, "window|theme", [](Runtime&, Window&, const Target&, ReplyPtr reply) {
    gboolean dark = FALSE;
    // An application-wide GTK setting, so every window gets the same answer.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    reply->resolve(dark ? "dark" : "light");
  });
  add(registry, "window|scale_factor", [](Runtime&, Window& w, const Target&, ReplyPtr reply) { reply->resolve(scale_of(w)); });
  add(registry, "window|inner_size", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    int s = scale_of(w);
    GtkAllocation a{};
    // Measures the web view rather than the toplevel, so anything around the page is left out.
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    reply->resolve(size_json(a.width * s, a.height * s));
  });
  add(registry, "window|outer_size", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    int s = scale_of(w), width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.gtk), &width, &height);
    // The frame extents include the window manager's decorations. Before the window is realized
    // there are none to ask for, and the size GTK holds is used instead.
    if (GdkWindow* gdk = gtk_widget_get_window(w.gtk)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    }
    reply->resolve(size_json(width * s, height * s));
  });
  add(registry, "window|inner_position", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    int s = scale_of(w), x = 0, y = 0;
    // The origin is that of the window's content in root coordinates; an unrealized window reports
    // 0, 0.
    if (GdkWindow* gdk = gtk_widget_get_window(w.gtk)) gdk_window_get_origin(gdk, &x, &y);
    reply->resolve(point_json(x * s, y * s));
  });
  add(registry, "window|outer_position", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    int s = scale_of(w), x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.gtk), &x, &y);
    reply->resolve(point_json(x * s, y * s));
  });
  add(registry, "window|current_monitor", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    GdkDisplay* display = gtk_widget_get_display(w.gtk);
    GdkWindow* gdk = gtk_widget_get_window(w.gtk);
    // An unrealized window is on no monitor yet, so the primary one stands in. If that gives
    // nothing, the first monitor is taken, and with none at all the answer is null.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    reply->resolve(monitor_json(monitor));
  });
  add(registry, "window|primary_monitor", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    GdkDisplay* display = gtk_widget_get_display(w.gtk);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not name a primary monitor; the first one is used then.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    reply->resolve(monitor_json(monitor));
  });
  add(registry, "window|available_monitors", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    GdkDisplay* display = gtk_widget_get_display(w.gtk);
    Json list = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    reply->resolve(list);
  });
  add<Position>(registry, "window|monitor_from_point", [](Runtime&, Window& w, const Position& a, ReplyPtr reply) {
    GdkDisplay* display = gtk_widget_get_display(w.gtk);
    int s = scale_of(w);
    // The page's physical point is made logical first: 3000 at scale 2 asks GDK about 1500.
    // Fractions are cut off.
    reply->resolve(monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(a.x / s),
                                                                 static_cast<int>(a.y / s))));
  });
  // The window manager moves the window with the pointer, as from a title bar.
  // Only while the primary button is down, so a page cannot start a move of its own.
  add(registry, "window|start_dragging", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    GdkWindow* gdk = gtk_widget_get_window(w.gtk);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.gtk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk || !pointer) return reply->reject("no pointer device");
    GdkModifierType mask = GdkModifierType(0);
    // Asks the device for its present buttons, so a press that has already been released does not
    // start a drag.
    gdk_device_get_state(pointer, gdk, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return reply->reject("start dragging: the primary button is not held");
    // From the press, as a title bar would: the page's call comes after the
    // pointer has already moved on, by a long way on a busy machine.
    int x = 0, y = 0;
    guint32 time = GDK_CURRENT_TIME;
    // Position and time are taken together from the same press, so the window manager gets a
    // matching pair. Without a recorded press, the pointer's present position goes with
    // GDK_CURRENT_TIME.
    if (w.last_press) {
      x = w.last_press->x_root;
      y = w.last_press->y_root;
      time = w.last_press->time;
    } else {
      gdk_device_get_position(pointer, nullptr, &x, &y);
    }
    gtk_window_begin_move_drag(GTK_WINDOW(w.gtk), 1, x, y, time);
    reply->resolve(nullptr);
  });
  add(registry, "window|cursor_position", [](Runtime&, Window& w, const Target&, ReplyPtr reply) {
    GdkDisplay* display = gtk_widget_get_display(w.gtk);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return reply->reject("no pointer device");
    int x = 0, y = 0;
    // Root coordinates in logical pixels, scaled below by the target window's factor and not by
    // that of the monitor under the pointer.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    int s = scale_of(w);
    reply->resolve(point_json(x * s, y * s));
  });
}

// After the registrar: the catalogue lists a facility's keys in the order its
// sources first name them.
Status set_ignore_cursor_events(ShellHandle& app, const std::string& label, bool ignore) {
  // Passing the command's own key gives direct callers the same errors as the page, including the
  // refusal of a destroyed window.
  auto w = target_window(Runtime::from(app), "window|set_ignore_cursor_events", label);
  if (!w) return std::move(w).take_error();
  (*w)->ignore_cursor_events = ignore;
  // Must follow the assignment, since the shape is worked out from the stored flag and region.
  apply_input_shape(**w);
  return ok_status();
}

}  // namespace sorvel_desktop_lib::shell::window
