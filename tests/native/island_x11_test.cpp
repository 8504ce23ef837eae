// The island's window-system layer on a private X server with openbox: the
// hints a real GTK window ends up with, and the monitors as GDK reports them.
#include <gtest/gtest.h>

#include "island/island.h"
#include "platform/island_window.h"
#include "gtk_desktop.h"
#include "wait_until.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <cstring>
#include <map>

using namespace sorvel_desktop_lib;

namespace {

class IslandX11 : public sorvel_test_x::GtkDesktopTest<true> {
 protected:
  // The final `spin` sends the destroy requests to the server and handles the events they cause,
  // so that none are left pending.
  void TearDown() override {
    for (GtkWidget* w : made_) gtk_widget_destroy(w);
    made_.clear();
    spin();
  }

  // The window is neither realized nor shown here, so it has no X window yet and `xid` cannot be
  // used on it until one of the two has happened.
  GtkWidget* window(const char* title) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title);
    gtk_window_set_default_size(GTK_WINDOW(w), 320, 120);
    made_.push_back(w);
    return w;
  }

  // The sync waits until the server has dealt with all requests sent so far, so the events they
  // caused are already here when the loop drains the queue. The loop runs only while events are
  // pending and so does not block.
  static void spin() {
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Runs the main loop until `done` or two seconds pass.
  static bool spin_until(const std::function<bool()>& done) {
    return sorvel_test_wait::wait_until(
        [&] {
          spin();
          return done();
        },
        std::chrono::milliseconds(2000), std::chrono::milliseconds(10));
  }

  // This is GTK's own connection. Direct Xlib calls on it stay in order with the requests GTK
  // sends.
  static Display* x() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
  static Window xid(GtkWidget* w) { return gdk_x11_window_get_xid(gtk_widget_get_window(w)); }

  // Reads at most 64 atoms. A property that is absent gives an empty list, the same as one without
  // entries.
  static std::vector<std::string> atoms(Window w, const char* property) {
    std::vector<std::string> out;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x(), w, XInternAtom(x(), property, False), 0, 64, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      for (unsigned long i = 0; i < items; ++i) {
        // Xlib delivers items of format 32 as an array of long, even where long has 64 bits, so
        // the data can be read as Atom values directly.
        char* name = XGetAtomName(x(), reinterpret_cast<Atom*>(data)[i]);
        out.emplace_back(name);
        XFree(name);
      }
    }
    if (data) XFree(data);
    return out;
  }

  // Every property of the window with its raw value.
  static std::map<std::string, std::string> properties(Window w) {
    std::map<std::string, std::string> out;
    int n = 0;
    Atom* list = XListProperties(x(), w, &n);
    for (int i = 0; i < n; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(x(), w, list[i], 0, 1 << 16, False, AnyPropertyType, &type, &format, &items, &after, &data);
      // For the same reason format 32 counts sizeof(long) for each item: 12 items take 96 bytes
      // where long has 8, not 48. Formats 8 and 16 are stored at their real width.
      std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      char* name = XGetAtomName(x(), list[i]);
      // The length is passed explicitly because raw values may contain zero bytes, which would
      // otherwise end the string early.
      out[name] = data ? std::string(reinterpret_cast<char*>(data), items * unit) : std::string();
      XFree(name);
      if (data) XFree(data);
    }
    if (list) XFree(list);
    return out;
  }

  // The window manager keeps this property on the root window. A missing property, or one that
  // does not hold exactly one item, counts as no active window.
  static Window active_window() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window out = None;
    if (XGetWindowProperty(x(), DefaultRootWindow(x()), XInternAtom(x(), "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && items == 1) {
      long v = 0;
      std::memcpy(&v, data, sizeof v);
      out = static_cast<Window>(v);
    }
    if (data) XFree(data);
    return out;
  }

  std::vector<GtkWidget*> made_;
};

}  // namespace

TEST_F(IslandX11, StylesLeaveAHiddenUtilityWindowThatMapsWithoutInputFocus) {
  GtkWidget* island = window("island under test");
  auto styles = platform::window_styles(island);
  ASSERT_TRUE(styles);
  // Done before the window is mapped, so that the input hint is in place when the window manager
  // first sees it.
  ASSERT_TRUE(platform::set_window_focusable(island, false));
  auto applied = island::apply_island_window_styles(*styles);
  ASSERT_TRUE(applied) << applied.error();
  spin();
  // Still hidden, but known to the server, with a visual that has alpha.
  ASSERT_TRUE(gtk_widget_get_realized(island));
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(x(), xid(island), &attrs));
  EXPECT_EQ(attrs.map_state, IsUnmapped);
  EXPECT_EQ(attrs.depth, 32);
  EXPECT_EQ(atoms(xid(island), "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"});

  // A second run changes no property of the window.
  auto before = properties(xid(island));
  ASSERT_TRUE(island::apply_island_window_styles(*styles));
  spin();
  EXPECT_EQ(properties(xid(island)), before);

  // Mapped, the window manager keeps it above and off the taskbar, and the input hint is off.
  gtk_widget_show(island);
  // The window manager answers the mapping in its own time. Reading the states at once could find
  // them not yet set, so the test waits for the first one.
  ASSERT_TRUE(spin_until([&] {
    auto state = atoms(xid(island), "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE") != state.end();
  }));
  auto state = atoms(xid(island), "_NET_WM_STATE");
  for (const char* wanted : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
  XWMHints* hints = XGetWMHints(x(), xid(island));
  ASSERT_TRUE(hints);
  // The flag says whether `input` carries a value at all; without it, a false `input` would prove
  // nothing.
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  auto mapped = styles->read();
  ASSERT_TRUE(mapped);
  EXPECT_EQ(*mapped, platform::kIslandStyles);
}

TEST_F(IslandX11, AnOrdinaryWindowReadsBackWithoutTheStyles) {
  GtkWidget* plain = window("plain");
  // Creates the X window without showing it, so there are real properties to read.
  gtk_widget_realize(plain);
  auto styles = platform::window_styles(plain);
  ASSERT_TRUE(styles);
  auto read = styles->read();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 0u);
  EXPECT_FALSE(platform::window_styles(nullptr));
  EXPECT_FALSE(platform::window_styles(gtk_label_new("not a window")));
}

TEST_F(IslandX11, TheScreenIsActiveOnlyWhileAWindowHasTheFocus) {
  // Nothing is active yet: no reference.
  spin_until([] { return active_window() == None; });
  auto idle = platform::read_screens();
  ASSERT_TRUE(idle) << idle.error();
  ASSERT_EQ(idle->monitors.size(), 1u);
  EXPECT_EQ(idle->monitors[0].work_area, (platform::ScreenRect{0, 0, 1280, 1024}));
  EXPECT_EQ(idle->monitors[0].scale_factor, 1.0);
  EXPECT_EQ(island::screens_json(*idle)[0]["isActive"], active_window() != None);

  GtkWidget* focused = window("focused");
  gtk_widget_show(focused);
  // The order of the two conditions matters: `xid` needs a realized widget, and && keeps it from
  // being called before then.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_realized(focused) && active_window() == xid(focused); }));
  auto busy = platform::read_screens();
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(busy->reference, busy->monitors[0].work_area);
  EXPECT_EQ(island::screens_json(*busy)[0]["isActive"], true);
}

TEST_F(IslandX11, ADockAtTheTopTakesItsStripOffTheWorkArea) {
  GtkWidget* dock = window("dock");
  gtk_window_set_type_hint(GTK_WINDOW(dock), GDK_WINDOW_TYPE_HINT_DOCK);
  // Realizing gives the dock an X window to carry the strut while it is still unmapped, so the
  // window manager finds the property when the dock appears.
  gtk_widget_realize(dock);
  // The first four values are the widths at left, right, top and bottom; pairs of start and end
  // follow for each side. The top pair is 0 and 1279, as the end is inclusive on a screen 1280
  // wide. The elements are long because Xlib expects that for format 32.
  long strut[12] = {0, 0, 30, 0, 0, 0, 0, 0, 0, 1279, 0, 0};  // 30 pixels at the top, the whole width
  XChangeProperty(x(), xid(dock), XInternAtom(x(), "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 12);
  gtk_widget_show(dock);
  // Declared outside the lambda so that the last reading is still there for the failure message
  // and the final check.
  platform::ScreenRect work;
  ASSERT_TRUE(spin_until([&] {
    auto reading = platform::read_screens();
    if (!reading || reading->monitors.empty()) return false;
    work = reading->monitors[0].work_area;
    return work.y == 30;
  })) << "work area " << work.x << "," << work.y << " " << work.width << "x" << work.height;
  // The strip comes off the height as well as moving the top edge: 1024 - 30 = 994.
  EXPECT_EQ(work, (platform::ScreenRect{0, 30, 1280, 994}));
}
