// Key grabs on an X connection of our own, read on the main loop.
#include "platform/key_grabs.h"

#include "platform/linux/x_error_trap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <array>
#include <cctype>
#include <string>

namespace sorvel_desktop_lib::platform {
namespace {

static_assert(key_modifier::shift == ShiftMask && key_modifier::control == ControlMask &&
              key_modifier::alt == Mod1Mask && key_modifier::super == Mod4Mask);

struct Named {
  const char* name;
  KeySym keysym;
};
const Named kNamedKeys[] = {
    {"Up", XK_Up},         {"Down", XK_Down},       {"Left", XK_Left},           {"Right", XK_Right},
    {"Return", XK_Return}, {"Escape", XK_Escape},   {"Tab", XK_Tab},             {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete}, {"Space", XK_space},     {"Home", XK_Home},           {"End", XK_End},
    {"PageUp", XK_Page_Up}, {"PageDown", XK_Page_Down}, {"Insert", XK_Insert},
};

KeySym keysym_of(std::string_view key) {
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) return XK_a + (key[0] - 'A');
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return NoSymbol;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24 ? XK_F1 + (n - 1) : NoSymbol;
  }
  for (auto& named : kNamedKeys)
    if (key == named.name) return named.keysym;
  return NoSymbol;
}

class X11KeyGrabs final : public KeyGrabs {
 public:
  explicit X11KeyGrabs(std::function<void(const KeyGrabEvent&)> on_key) : on_key_(std::move(on_key)) {}
  X11KeyGrabs(const X11KeyGrabs&) = delete;
  X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

  ~X11KeyGrabs() override {
    if (watch_) g_source_remove(watch_);
    if (!display_) return;
    // Closing the connection lets go of every grab made on it.
    XCloseDisplay(display_);
    trap_.reset();
  }

  GrabAnswer grab(unsigned modifiers, std::string_view key) override {
    std::string why = open();
    if (!why.empty()) return {GrabAnswer::unavailable, 0, why};
    KeySym keysym = keysym_of(key);
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (!keycode) return {GrabAnswer::no_such_key, 0, {}};
    Window root = DefaultRootWindow(display_);
    int before = trap_->errors();
    for (unsigned variant : lock_variants())
      XGrabKey(display_, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (trap_->errors() > before) {
      ungrab(modifiers, keycode);
      return {GrabAnswer::held_elsewhere, 0, {}};
    }
    return {GrabAnswer::grabbed, keycode, {}};
  }

  GrabAnswer::Kind probe(unsigned modifiers, std::string_view key) override {
    GrabAnswer answer = grab(modifiers, key);
    if (answer.kind == GrabAnswer::grabbed) ungrab(modifiers, answer.key);
    return answer.kind;
  }

  void ungrab(unsigned modifiers, std::uint32_t key) override {
    if (!display_) return;
    Window root = DefaultRootWindow(display_);
    for (unsigned variant : lock_variants())
      XUngrabKey(display_, static_cast<KeyCode>(key), modifiers | variant, root);
    XSync(display_, False);
  }

 private:
  // Empty when the connection is there.
  std::string open() {
    if (display_) return {};
    display_ = XOpenDisplay(nullptr);
    if (!display_) return "cannot open the X display";
    // A grab someone else holds comes back as an error; it must not end the process.
    trap_ = std::make_unique<XErrorTrap>(display_);
    Bool supported = False;
    // Held keys repeat as presses only, so one hold is one press and one release.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    GIOChannel* io = g_io_channel_unix_new(ConnectionNumber(display_));
    watch_ = g_io_add_watch(io, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &X11KeyGrabs::on_readable, this);
    g_io_channel_unref(io);
    return {};
  }

  std::array<unsigned, 4> lock_variants() const {
    unsigned numlock = numlock_mask();
    return {0u, static_cast<unsigned>(LockMask), numlock, LockMask | numlock};
  }

  unsigned numlock_mask() const {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display_);
    KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int m = 0; m < 8 && numlock; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
  }

  static gboolean on_readable(GIOChannel*, GIOCondition condition, gpointer data) {
    auto* self = static_cast<X11KeyGrabs*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
      self->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    while (XPending(self->display_)) {
      XEvent event;
      XNextEvent(self->display_, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      self->on_key_(KeyGrabEvent{event.xkey.keycode, event.type == KeyPress, event.xkey.state & key_modifier::all});
    }
    return G_SOURCE_CONTINUE;
  }

  std::function<void(const KeyGrabEvent&)> on_key_;
  Display* display_ = nullptr;
  std::unique_ptr<XErrorTrap> trap_;
  guint watch_ = 0;
};

}  // namespace

std::unique_ptr<KeyGrabs> open_key_grabs(std::function<void(const KeyGrabEvent&)> on_key) {
  return std::make_unique<X11KeyGrabs>(std::move(on_key));
}

}  // namespace sorvel_desktop_lib::platform
